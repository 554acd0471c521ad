// What the history window shows beside the day's report: the rounds the gates held back and
// the faults, each with its reason, and the multiplier each panel of a pair cashed out at.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal_report.h"

namespace quorvane {

struct HeldRound {
  std::string at;
  int64_t run_id = 0;
  std::string gate;
  std::string reason;  // the gate's own console lines
};

struct FaultMark {
  std::string at;
  std::string kind;  // "stream_reconnect", "devtools_reconnect", "poll_failed"
  std::string detail;
};

// How one panel of a settled pair ended, as its watcher reported it.
struct PanelCashout {
  bool read = false;           // a watcher result was journaled for the panel
  bool clicked = false;        // it cashed out
  std::optional<double> mult;  // at this multiplier, when known
};

struct DayHistory {
  DayReport report;
  std::vector<HeldRound> held;
  std::vector<FaultMark> faults;
  // One per report.pair_rows, P0 then P1; unread for a pair in flight.
  std::vector<std::array<PanelCashout, 2>> cashouts;
  // The day's rehearsal runs, apart (their virtual pairs are never in `report`).
  std::optional<DayReport> rehearsal;
};

// The day's report and the rest of the day's history. A pair's watcher results are those
// of its run journaled after its placement and before the run's next placement (the last
// one of each panel). Throws std::runtime_error as read_day_report does.
DayHistory read_day_history(const std::string& path, const std::string& day);

}  // namespace quorvane
