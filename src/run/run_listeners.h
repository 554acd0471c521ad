// The run's own listeners: the console printer, which turns each event into the console's
// line, and the journal writer, which turns it into the journal's record.
#pragma once

#include <optional>
#include <string>

#include "journal.h"
#include "run_events.h"

namespace quorvane {

// The words of events that a notification repeats: the console's line without its indent.
std::string refusal_words(const BetRefused& r);
std::string background_clock_words();
std::string crash_event_invalid_words(const CrashEventInvalid& c);
std::string page_mismatch_words(const PageMismatch& m);
std::string cloud_stopped_words(const CloudStopped& s);
std::string start_refused_words(const StartRefused& r);
std::string left_pair_words(const LeftPairTaken& t);
std::string pair_unknown_words(const PairUnknown& u);

// The console's lines for the run's events; the only place that words them.
class ConsolePrinter : public RunEventSink {
 public:
  void on_event(const RunEvent& e) override;
};

// The journal's records for the run's events. Reads `journal` at each event (the run opens it
// after the listener is made; none: nothing is recorded). A held daily cap's record waits for the
// switch-off it leads to, and carries its failure.
class JournalWriter : public RunEventSink {
 public:
  explicit JournalWriter(const JournalPtr& journal) : journal_(journal) {}
  void on_event(const RunEvent& e) override;

 private:
  const JournalPtr& journal_;
  std::optional<GateVerdict> cap_held_;  // waiting for its switch-off
};

// The console printer and the process's listeners: the sink of a part of the run that keeps no
// journal (the browser).
RunEventSinkPtr console_and_listeners();

}  // namespace quorvane
