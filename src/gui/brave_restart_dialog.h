// The window app's answer to "restart Brave with remote debugging?": a dialog on the UI
// thread, asked from the run's thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "brave_profile.h"
#include "ui_poster.h"

namespace quorvane::gui {

// Title and text of the dialog; its buttons are "Reiniciar o Brave" and "Cancelar".
std::string brave_restart_title();
std::string brave_restart_text();

// A consent for the run's thread: shows the dialog on the UI thread through `poster` (parent
// `parent`) and waits for the user's choice. No when the window has gone away meanwhile.
BraveRestartConsent brave_restart_consent(UiPosterPtr poster, QPointer<QWidget> parent);

}  // namespace quorvane::gui
