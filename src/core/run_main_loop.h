// The operator run shared by the terminal and the window entries.
#pragma once

#include "plain_text.h"
#include "stop_flag.h"

namespace quorvane {

enum class RunEnd {
  Stopped,  // the stop flag was set; "encerrando…" printed
  Refused,  // a start-up refusal (exit status 1 from the terminal); reason already printed
};

// Blocks until the stop flag is set (returns Stopped) or a start-up refusal (Refused).
// Other start-up failures are thrown (std::exception with the failure's text).
RunEnd run_main_loop(const Json& cfg, StopFlagPtr stop_flag = nullptr);

}  // namespace quorvane
