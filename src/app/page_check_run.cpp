#include "page_check_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cloud_api.h"
#include "config.h"
#include "console_log.h"
#include "http_client.h"
#include "operator_run.h"
#include "request_failure.h"

namespace quorvane {

namespace {
// How long a check reads a page again that lacks something betting needs.
constexpr auto SETTLE_WAIT = std::chrono::seconds(5);

// Whether the page shows all it may: everything betting needs, and the house balance when the
// house names one (a page drawn anew shows it a moment after its buttons).
bool shows_all(const PageCheck& check) {
  if (!check.passed()) return false;
  for (const auto& l : check.lines)
    if (l.mark == CheckLine::Mark::feature_off && l.key == "balance") return false;
  return true;
}

}  // namespace

PageCheckResult read_page_check(BraveController& brave, const PageCheckOptions& opts) {
  PageCheckResult r;
  r.input.devtools = BraveController::devtools_version();
  r.input.waited_s = opts.game_wait_s;
  if (!brave.on_game_frame()) {
    console_print("  aguardando o jogo (até " + std::to_string(static_cast<int>(opts.game_wait_s) / 60) +
                  " min): entre na casa no Brave e abra o Aviator; Ctrl-C desiste…");
    brave.wait_for_game_frame(opts.game_wait_s, opts.stop);
  }
  // A game frame that has only just come up may still be drawing its first state: something
  // missing (the balance too) is read again for a few seconds before it is called missing.
  const auto until = std::chrono::steady_clock::now() + SETTLE_WAIT;
  while (true) {
    if (brave.on_game_frame()) {
      r.input.frame_url = brave.attached_url();
      try {
        r.input.survey = brave.survey_page();
      } catch (const std::exception& e) {
        r.input.survey = Json{{"ok", false}, {"msg", e.what()}};
      }
      try {
        r.input.clock_mode = brave.page_clock_mode();
      } catch (const std::exception&) {
      }
    }
    r.check = page_check(r.input, brave.page_map());
    if (shows_all(r.check) || !brave.on_game_frame() || std::chrono::steady_clock::now() >= until ||
        (opts.stop && opts.stop()))
      return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

std::string last_check_path() { return config_dir() + "/" + LAST_CHECK_FILE; }

void keep_last_check(const std::string& report) {
  ::mkdir(config_dir().c_str(), 0700);
  const std::string path = last_check_path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < report.size()) {
    const ssize_t n = ::write(fd, report.data() + done, report.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

bool run_page_check(BraveController& brave, const PageCheckOptions& opts) {
  const PageCheckResult r = read_page_check(brave, opts);
  console_print("");
  console_print("verificação da página do jogo:");
  for (const auto& line : r.check.lines) console_print(check_line_text(line));
  const auto missing = r.check.missing();
  if (missing.empty()) {
    console_print("resultado: a página tem tudo que a aposta precisa.");
  } else {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    console_print("resultado: falta o que a aposta precisa (" + names +
                  ") → o operator não apostaria nesta página.");
  }
  const std::string report = page_check_report(r.input, r.check, brave.page_map()).dump(2) + "\n";
  // The last check is kept beside the settings for the file for support; a failure to keep it
  // takes nothing from the check.
  keep_last_check(report);
  bool saved = true;
  if (!opts.save_path.empty()) {
    std::ofstream f(opts.save_path, std::ios::binary | std::ios::trunc);
    f << report;
    f.close();
    saved = static_cast<bool>(f);
    if (saved)
      console_print("relatório salvo em " + opts.save_path +
                    " (sem cookies nem tokens; e-mails, números longos e os dígitos do saldo mascarados) — "
                    "envie este arquivo ao suporte.");
    else
      console_print("ERRO: não foi possível salvar o relatório em " + opts.save_path);
  }
  return missing.empty() && saved;
}

std::optional<PageCheckResult> window_page_check(const Json& cfg, std::string& refusal, PageMap* map_out) {
  const auto key = cfg.find("api_key");
  if (key == cfg.end() || !key->is_string() || key->get<std::string>().empty()) {
    refusal = "configuração sem api_key: configure o operator primeiro";
    return std::nullopt;
  }
  HousesTable table;
  try {
    table = load_houses(houses_path(), config_dir() + "/houses.json");
  } catch (const std::exception& e) {
    refusal = e.what();
    return std::nullopt;
  }
  const std::string cloud_url = cfg.contains("cloud_url") ? plain(cfg["cloud_url"]) : DEFAULT_CLOUD_URL;
  Json state;
  try {
    state = CloudApi(cloud_url, key->get<std::string>()).get_operator_state();
  } catch (const std::exception& e) {
    print_request_failure(e);
    refusal = std::string("a nuvem não respondeu o estado do operator: ") + e.what();
    return std::nullopt;
  }
  const std::string house = choose_house(state.is_object() ? state : Json::object(), BUILD_LOCKED_HOUSE);
  if (!table.houses.contains(house)) {
    refusal = "casa \"" + house + "\" não está em houses.json";
    return std::nullopt;
  }
  const Json& house_cfg = table.houses[house];
  BraveController brave(house_cfg.value("url", ""), house_cfg, brave_path_from(cfg));
  brave.set_page_map(PageMap::for_house(house_cfg, table.origins.value(house, Json())));
  brave.set_observe_only(true);
  if (map_out) *map_out = brave.page_map();
  if (BraveController::devtools_version().is_null()) {
    PageCheckResult r;
    r.input.waited_s = 0;
    r.check = page_check(r.input, brave.page_map());
    return r;
  }
  brave.connect_target();
  PageCheckOptions opts;
  opts.game_wait_s = 10;  // the user has the game open already
  return read_page_check(brave, opts);
}

}  // namespace quorvane
