/*
 * Lets a run's thread ask the user, through a dialog on the UI thread, whether Brave may be
 * restarted. The consent posts the question and then blocks on a future until the dialog's answer
 * arrives, so it must not be called on the UI thread itself.
 */
#include "brave_restart_dialog.h"

#include <future>
#include <memory>

#include "plain_text.h"
#include "prompts.h"

namespace quorvane::gui {

std::string brave_restart_title() { return "Brave aberto sem depuração"; }

std::string brave_restart_text() {
  std::string text;
  for (const char* line : BRAVE_RUNNING_LINES) text += trim(line) + "\n";
  return text + "\n" + BRAVE_RESTART_QUESTION;
}

BraveRestartConsent brave_restart_consent(UiPosterPtr poster, QPointer<QWidget> parent) {
  return [poster, parent]() -> bool {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> chosen = answer->get_future();
    const bool posted = poster->post([answer, parent] {
      answer->set_value(prompts().ask_choice(parent, brave_restart_title(), brave_restart_text(),
                                             "Reiniciar o Brave", "Cancelar"));
    });
    // Without this return the thread would wait for a dialog that was never queued.
    if (!posted) return false;
    try {
      return chosen.get();
    } catch (const std::future_error&) {
      return false;  // the work was dropped with the window
    }
  };
}

}  // namespace quorvane::gui
