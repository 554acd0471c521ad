// The desktop application's entry: configuration, setup dialog, client name, status window.
#pragma once

#include <QApplication>
#include <memory>
#include <optional>

#include "plain_text.h"

namespace quorvane::gui {

// The application object, with the program's fonts and with number formatting and weekday
// names left as the C locale has them (the toolkit adopts the user's locale otherwise, and
// console messages must not change with it).
std::unique_ptr<QApplication> make_application(int& argc, char** argv);

// Makes sure the record carries "client_name" (and "client_id"): asks the cloud's
// /api/v1/me once and stores the answer; when the cloud cannot be asked, "?" stands in for
// each missing key and nothing is stored, so the next start tries again.
void ensure_client_name(Json& cfg);

// The stored record, through the setup dialog when it has no key, with the client's name
// known; nothing when the user closed the setup dialog.
std::optional<Json> prepare_window_config();

// Everything after the application object exists. Returns 0 when the setup was cancelled;
// otherwise the status window runs and the process ends with status 0 once it has closed,
// without waiting for background threads.
int run_window_entry();

// --help and --version are answered on standard output, without opening a window: the exit
// status then; nothing for any other command line (the toolkit reads its own options).
std::optional<int> answer_without_window(int argc, char** argv);

// main() of quorvane-operator-gui.
int window_main(int argc, char** argv);

}  // namespace quorvane::gui
