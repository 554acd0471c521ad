/*
 * Gives the run's gates and faults their fixed words and passes each run event on to a changeable
 * list of listeners. One fanout lives as long as the process and is also offered as a sink, so a
 * run's own fanout can hold it and still reach listeners that join it later.
 */
#include "run_events.h"

#include <algorithm>

namespace quorvane {

const char* gate_name(Gate g) {
  switch (g) {
    case Gate::stale_event:
      return "stale_event";
    case Gate::no_game:
      return "no_game";
    case Gate::cloud_unreachable:
      return "cloud_unreachable";
    case Gate::bad_state_value:
      return "bad_state_value";
    case Gate::engine_mismatch:
      return "engine_mismatch";
    case Gate::cooldown:
      return "cooldown";
    case Gate::op_window:
      return "op_window";
    case Gate::daily_cap:
      return "daily_cap";
    case Gate::zgap:
      return "zgap";
    case Gate::observe_tail:
      return "observe_tail";
    case Gate::refused:
      return "refused";
    case Gate::max_stake:
      return "max_stake";
    case Gate::page_mismatch:
      return "page_mismatch";
    case Gate::bankroll:
      return "bankroll";
    case Gate::loss_limit:
      return "loss_limit";
    case Gate::profit_target:
      return "profit_target";
    case Gate::losing_streak:
      return "losing_streak";
  }
  return "?";
}

const char* fault_word(FaultKind k) {
  switch (k) {
    case FaultKind::poll_failed:
      return "poll_failed";
    case FaultKind::stream_reconnect:
      return "stream_reconnect";
  }
  return "?";
}

void RunEventFanout::add(RunEventSinkPtr l) {
  std::lock_guard<std::mutex> lk(mu_);
  listeners_.push_back(std::move(l));
}

void RunEventFanout::remove(const RunEventSinkPtr& l) {
  std::lock_guard<std::mutex> lk(mu_);
  // Matches by pointer, so every entry for the same object goes; one that was never added changes
  // nothing.
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

void RunEventFanout::reset(std::vector<RunEventSinkPtr> listeners) {
  std::lock_guard<std::mutex> lk(mu_);
  listeners_ = std::move(listeners);
}

void RunEventFanout::on_event(const RunEvent& e) {
  std::vector<RunEventSinkPtr> now;
  {
    // Copied under the lock and called after it is released: a slow listener does not hold up add
    // or remove, and the copied pointers keep a listener alive until its call returns, even if it
    // is removed meanwhile.
    std::lock_guard<std::mutex> lk(mu_);
    now = listeners_;
  }
  for (const auto& l : now) l->on_event(e);
}

RunEventFanout& process_event_listeners() {
  static RunEventFanout listeners;
  return listeners;
}

RunEventSinkPtr process_event_sink() {
  // The deleter does nothing because the fanout is a static object; the default one would delete
  // it when the last pointer goes.
  return RunEventSinkPtr(&process_event_listeners(), [](RunEventSink*) {});
}

}  // namespace quorvane
