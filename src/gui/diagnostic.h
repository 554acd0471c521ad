// The diagnostic checks: does the browser show the game the way the operator needs it?
// Runs on a background thread of its own, with the browser library's own connection, and reports
// through a callback; it never touches the operator run or a widget.
#pragma once

#include <functional>
#include <string>

#include "plain_text.h"

namespace quorvane::gui {

enum class ReportStyle { ok, warn, err, mut, hl };

// Receives one report line and its style.
using ReportLog = std::function<void(const std::string& line, ReportStyle style)>;

// The diagnostic worker: target list, game frame, probe, report and verdict.
void diagnostic_worker(const ReportLog& log);

}  // namespace quorvane::gui
