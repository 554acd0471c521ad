#include "window_entry.h"

#include <unistd.h>

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>
#include <csignal>
#include <cstdio>

#include "app_icon.h"
#include "config.h"
#include "console_log.h"
#include "gui_style.h"
#include "http_client.h"
#include "operator_run.h"
#include "request_failure.h"
#include "settings.h"
#include "setup_dialog.h"
#include "status_window.h"

namespace quorvane::gui {
namespace {

bool has_nonempty_string(const Json& cfg, const char* key) {
  auto it = cfg.find(key);
  if (it == cfg.end() || it->is_null()) return false;
  return !(it->is_string() && it->get<std::string>().empty());
}

}  // namespace

std::unique_ptr<QApplication> make_application(int& argc, char** argv) {
  auto app = std::make_unique<QApplication>(argc, argv);
  // QApplication adopts the environment's locale for the C library; the core formats
  // numbers with printf-style calls and weekdays with strftime, which must stay as in C.
  std::setlocale(LC_NUMERIC, "C");
  std::setlocale(LC_TIME, "C");
  QApplication::setApplicationName(QString::fromStdString(app_title()));
  QApplication::setApplicationVersion(QString::fromStdString(VERSION));
  QApplication::setQuitOnLastWindowClosed(false);
  // Qt's own texts (file dialogs, standard buttons) in Portuguese when its translations are
  // installed; the app's questions name their buttons themselves either way.
  auto* qt_texts = new QTranslator(app.get());
  if (qt_texts->load(QLocale(QLocale::Portuguese, QLocale::Brazil), "qtbase", "_",
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(qt_texts);
  QApplication::setWindowIcon(app_icon());
  install_font_substitutes();
  install_app_style();
  return app;
}

void ensure_client_name(Json& cfg) {
  if (has_nonempty_string(cfg, "client_name")) return;
  const std::string cloud_url = cfg.contains("cloud_url") ? plain(cfg["cloud_url"]) : DEFAULT_CLOUD_URL;
  const std::string key = cfg.contains("api_key") ? plain(cfg["api_key"]) : "";
  Json me;
  try {
    me = http_json("GET", cloud_url + "/api/v1/me", key);
  } catch (const std::exception& e) {
    // The request's line; show "?" and try again at the next start.
    print_request_failure(e);
    if (!cfg.contains("client_name")) cfg["client_name"] = "?";
    if (!cfg.contains("client_id")) cfg["client_id"] = "?";
    return;
  }
  cfg["client_name"] = client_name_of(me);
  cfg["client_id"] = client_id_of(me);
  try {
    save_config(cfg);
  } catch (const std::exception& e) {
    // The name is known for this run; the next start asks again.
    console_print(std::string("warn: não consegui salvar config: ") + e.what());
  }
}

std::optional<Json> prepare_window_config() {
  Json cfg = load_config();
  if (!has_nonempty_string(cfg, "api_key")) {
    // What the record already holds beside a key (set by hand) stays.
    std::optional<Json> saved = first_run_dialog(nullptr, cfg);
    if (!saved) return std::nullopt;
    cfg = *saved;
  }
  ensure_client_name(cfg);
  return cfg;
}

int run_window_entry() {
  // Every console line of the window's runs also goes to the day's file beside the settings.
  ConsoleFileOptions day_file;
  day_file.dir = log_dir();
  day_file.program = "quorvane-operator-gui";
  start_console_file(day_file);
  if (const Json saved = load_config(); saved.contains("api_key") && saved["api_key"].is_string())
    add_console_secret(saved["api_key"].get<std::string>());
  std::optional<Json> cfg = prepare_window_config();
  if (!cfg) return 0;
  StatusWindow window(*cfg);
  window.run();
  // Background threads (the run, its workers, requests in flight) are never waited for; the
  // journal gets the run's end and its last records within the quit's deadline.
  save_run_journal_at_exit(0.25);
  console_flush(0.25);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

std::optional<int> answer_without_window(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::printf("%s\n", version_text("quorvane-operator-gui").c_str());
      return 0;
    }
    if (arg == "-h" || arg == "--help") {
      std::printf(
          "Uso: quorvane-operator-gui [--help] [--version]\n\n"
          "Abre a janela do Quorvane Operator: na primeira vez pede a api_key, depois joga no seu\n"
          "Brave seguindo a estratégia da Quorvane Cloud. Para parar, feche a janela.\n\n"
          "Opções:\n"
          "  -h,--help   Mostra esta ajuda e sai\n"
          "  --version   Mostra a versão, a casa deste build e a pasta dos arquivos\n\n"
          "Pelo terminal, com relatório, ensaio e verificação: quorvane-operator --help\n");
      return 0;
    }
  }
  return std::nullopt;
}

int window_main(int argc, char** argv) {
  if (const auto status = answer_without_window(argc, argv)) return *status;
  std::signal(SIGPIPE, SIG_IGN);
  auto app = make_application(argc, argv);
  return run_window_entry();
}

}  // namespace quorvane::gui
