// The status window's menu actions: About box, update checks, key change, diagnostic, the log
// folder and the file for support.
#include <QAction>
#include <QPointer>
#include <QSignalBlocker>
#include <cstdlib>
#include <filesystem>

#include "about_box.h"
#include "clock.h"
#include "config.h"
#include "diagnostic_window.h"
#include "prompts.h"
#include "settings.h"
#include "settings_window.h"
#include "setup_dialog.h"
#include "status_window.h"
#include "support_bundle.h"
#include "version_check.h"

namespace quorvane::gui {

namespace {

// What to do once the installer is downloaded, in this system's words.
#ifdef __APPLE__
const char* const INSTALL_STEPS =
    "O download começou no seu navegador.\n\nQuando terminar:\n1. Abra o .dmg na pasta Downloads\n2. "
    "Arraste o app por cima do existente em /Applications\n3. Abra o app de novo\n\nO Quorvane Operator vai "
    "fechar agora.";
#else
// Both versions of this text end by saying that the app will close, which holds because
// on_manifest calls quit_app as soon as the box is dismissed. A change to one needs the other kept
// in step.
const char* const INSTALL_STEPS =
    "O download começou no seu navegador.\n\nQuando terminar:\n1. Instale o pacote baixado: abra o .deb na "
    "pasta Downloads, ou rode no terminal: sudo apt install ./quorvane-operator_*.deb (na pasta "
    "Downloads)\n2. Abra o app de novo pelo menu de aplicativos (Quorvane Operator)\n\nO Quorvane Operator "
    "vai fechar agora.";
#endif

}  // namespace

// Each call makes a new box. Its button runs the same check_for_updates as the menu, so
// update_check_in_flight_ covers both ways in.
void StatusWindow::show_about() {
  auto* box = new AboutBox(root, cfg, [this] { check_for_updates(); });
  box->show();
  box->raise();
}

// Fetches the manifest away from the window and hands the result to on_manifest as an interactive
// answer. The fetching function gets a copy of the address instead of `this`, so it reads no
// member of the window.
void StatusWindow::check_for_updates() {
  // One request at a time: a second check while the first waits changes nothing.
  if (update_check_in_flight_) return;
  update_check_in_flight_ = true;
  const std::string url = version_url_;
  run_then_post(
      poster_, [url] { return fetch_latest_version(url); },
      [this](const std::optional<Json>& manifest) {
        // Cleared before the answer is shown, so the flag covers the fetch alone and not the time
        // the user leaves a box open.
        update_check_in_flight_ = false;
        on_manifest(manifest, true);
      });
}

// The unprompted check has its own flag, so a user who asks for a check while this one is under
// way still gets an answer in a box.
void StatusWindow::silent_update_check() {
  if (silent_check_in_flight_) return;
  silent_check_in_flight_ = true;
  const std::string url = version_url_;
  run_then_post(
      poster_, [url] { return fetch_latest_version(url); },
      [this](const std::optional<Json>& manifest) {
        silent_check_in_flight_ = false;
        on_manifest(manifest, false);
        // Marks the check as finished, not as successful: it is set after a failed fetch too, and
        // only once on_manifest has written its notice, if there is one.
        silent_check_done_ = true;
      });
}

// Both checks end here. An absent manifest means the fetch failed: the silent check then says
// nothing, while the interactive one answers every outcome with a box. Once a quit is under way
// neither shows anything.
void StatusWindow::on_manifest(const std::optional<Json>& manifest, bool interactive) {
  if (quit_requested_) return;
  if (!interactive) {
    if (!manifest) return;
    const Json latest = latest_of(*manifest);
    // Strictly newer only: when the published version equals VERSION, or is behind it, the silent
    // check leaves no trace.
    if (version_tuple(latest) > version_tuple(Json(VERSION))) {
      // The pane only: this notice is not a console line.
      append_log("ℹ️  Nova versão disponível: v" + plain(latest) + " (você está em v" + VERSION +
                 "). Menu Quorvane → Buscar atualizações.");
    }
    return;
  }

  if (!manifest) {
    prompts().show_box(root, BoxKind::Warning, "Sem conexão",
                       "Não consegui consultar o servidor de versões.\nVerifique sua conexão.");
    return;
  }
  const Json latest = latest_of(*manifest);
  if (version_tuple(latest) <= version_tuple(Json(VERSION))) {
    prompts().show_box(root, BoxKind::Information, "Atualizado",
                       "Você está na versão mais recente.\n\nv" + VERSION);
    return;
  }
  // The notes are optional in the manifest; without the key the question shows "(sem notas)" in
  // their place.
  const std::string notes =
      manifest->contains("release_notes") ? plain((*manifest)["release_notes"]) : std::string("(sem notas)");
  const bool yes = prompts().ask(root, "Atualização disponível",
                                 "Nova versão disponível: v" + plain(latest) + "\nVocê está em v" + VERSION +
                                     "\n\nO que mudou:\n" + notes +
                                     "\n\nQuer abrir a página de download agora?\n(O app vai fechar pra você "
                                     "instalar manualmente.)");
  // The question box runs its own event loop, so the user can quit by another route while it is
  // open. The flag is therefore read again after the answer.
  if (!yes || quit_requested_) return;
  // The order matters: the browser gets the address first, then the box with the steps holds the
  // app open until it is read, and only then does the app quit.
  prompts().open_url(download_address(*manifest, version_url_));
  prompts().show_box(root, BoxKind::Information, "Download iniciado", INSTALL_STEPS);
  quit_app();
}

// Asks, stops the run, opens the setup dialog and then quits, whether a key was saved or not. A
// cancelled dialog must quit too, because the run was stopped before it opened and nothing here
// starts it again.
void StatusWindow::change_key() {
  if (quit_requested_) return;
  const bool yes = prompts().ask(
      root, "Trocar API key",
      "Vai abrir o assistente de configuração pra inserir uma key nova.\n\nO operator vai parar de operar "
      "enquanto você confirma a nova key. Depois de salvar, o app fecha e você abre de novo (uma vez "
      "só).\n\nContinuar?");
  if (!yes || quit_requested_) return;

  // The stored settings stay as they are: only what the dialog asks changes when it is saved, and
  // a cancelled dialog leaves the file untouched (a rehearsal stays a rehearsal, the ceiling and
  // the limits stay).
  const Json kept = load_config();
  // The run stops for good; the window and its poll go on meanwhile.
  stop_flag->set();
  // The dialog starts from the stored settings read above. An empty result means it was cancelled.
  const std::optional<Json> saved = first_run_dialog(root, kept);
  if (quit_requested_) return;  // the user quit while the dialog was open
  if (!saved) {
    prompts().show_box(root, BoxKind::Warning, "Cancelado",
                       "Você cancelou. A configuração continua como estava; abra o app de novo para voltar "
                       "a operar.");
  } else {
    prompts().show_box(
        root, BoxKind::Information, "Key trocada",
        "Nova key salva.\n\nO app vai fechar agora. Abra de novo pra começar a operar com a key nova.");
  }
  quit_app();
}

// Sets the menu's and the tray's entry to the same state. They are looked up by object name under
// root, and one that does not exist is skipped, so renaming an action silently drops it from here.
void StatusWindow::tick_dry_run(bool on) {
  for (const char* name : {"action_dry_run", "tray_action_dry_run"}) {
    if (auto* action = root->findChild<QAction*>(name)) {
      // setChecked emits toggled when the state changes; blocking the signal keeps a tick set by
      // code from being taken for a click by the user.
      const QSignalBlocker quiet(action);
      action->setChecked(on);
    }
  }
}

// Stores the choice for the next start; the present run is not touched.
void StatusWindow::set_dry_run(bool on) {
  tick_dry_run(on);  // the entry not clicked follows the one clicked
  Json saved = load_config();
  // When the stored choice is already `on`, there is nothing to write or announce, and the two
  // entries have just been brought in line.
  if (dry_run_from(saved) == on) return;
  saved["dry_run"] = on;
  try {
    save_config(saved);
  } catch (const std::exception& e) {
    prompts().show_box(root, BoxKind::Error, "Erro", std::string("Não consegui salvar config:\n") + e.what());
    // The stored value was not `on`, or the early return would have been taken, so after a failed
    // write !on is what the file still holds. For example, a failed switch to true puts both
    // entries back to unticked.
    tick_dry_run(!on);
    return;
  }
  prompts().show_box(
      root, BoxKind::Information, on ? "Ensaio ligado" : "Ensaio desligado",
      on ? "Na próxima vez que abrir, o operator vai ensaiar: segue a cloud e o jogo, mas nenhuma "
           "aposta vai ao jogo.\n\nEsta execução continua como está."
         : "Na próxima vez que abrir, o operator volta a apostar de verdade.\n\nEsta execução "
           "continua como está.");
}

// Keeps one settings window at a time: an open one is brought to the front with whatever the user
// has typed. The window deletes itself when closed, so settings_ must be null by then for the next
// call to make a new one.
void StatusWindow::show_settings() {
  if (quit_requested_) return;
  if (!settings_) {
    SettingsWindow::Options o;
    o.rehearsal = rehearsal_;
    // Runs after the settings window has written the record, so the ticks show what is in the file
    // and not what is merely typed.
    o.on_saved = [this](const Json& record) {
      // The menus' ticks follow the stored choice without storing it again.
      tick_dry_run(dry_run_from(record));
    };
    settings_ = new SettingsWindow(root, std::move(o));
  }
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}

void StatusWindow::offer_unlock() {
  show_settings();
  // show_settings makes no window when a quit is under way, hence the test.
  if (settings_) settings_->offer_unlock();
}

void StatusWindow::run_diagnostic() {
  auto* w = new DiagnosticWindow(root);
  w->show();
  w->raise();
  w->start_worker();
}

void StatusWindow::open_log_folder() {
  const std::string dir = log_dir();
  // With an error code the call does not throw. The code is not looked at: the file manager is
  // asked to open the folder either way.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  prompts().open_folder(dir);
}

// Asks where to save, writes the bundle away from the window and reports the result in a box. The
// quit flag is read before the dialog, after it and again when the result arrives, since the user
// can quit during any of these waits.
void StatusWindow::save_support_bundle() {
  if (quit_requested_) return;
  const char* home = std::getenv("HOME");
  // With HOME set to /home/u the dialog offers /home/u/quorvane-diagnostico-, then the day and
  // .tar.gz; without HOME it offers the same name in the current directory.
  const std::string suggested = std::string(home ? home : ".") + "/quorvane-diagnostico-" +
                                system_clock()->format("%Y-%m-%d") + ".tar.gz";
  const std::string dest =
      prompts().ask_save_path(root, "Salvar diagnóstico", suggested, "Diagnóstico (*.tar.gz)");
  if (dest.empty() || quit_requested_) return;
  // Carries the outcome back to the window: an empty failure means success, and path then holds
  // where the bundle was written.
  struct Written {
    std::string path;
    std::string failure;
  };
  run_then_post(
      poster_,
      [dest] {
        Written w;
        // A failure is turned into text here, so that it reaches the user through the result
        // instead of leaving the function as an exception.
        try {
          SupportBundleOptions opts;
          opts.program = "quorvane-operator-gui";
          w.path = write_support_bundle(dest, opts);
        } catch (const std::exception& e) {
          w.failure = e.what();
        }
        return w;
      },
      [this](const Written& w) {
        if (quit_requested_) return;
        if (!w.failure.empty()) {
          prompts().show_box(root, BoxKind::Error, "Diagnóstico não salvo",
                             "Não foi possível salvar o diagnóstico:\n" + w.failure);
          return;
        }
        prompts().show_box(root, BoxKind::Information, "Diagnóstico salvo",
                           "Diagnóstico salvo em:\n" + w.path +
                               "\n\nEnvie este arquivo ao suporte. A api_key não vai nele.");
      });
}

}  // namespace quorvane::gui
