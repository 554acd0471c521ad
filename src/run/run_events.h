// What the run reports as it goes, as typed values: a gate's verdict, the operator switching
// itself off at the cap, a bet the house refused or a click that did not go, a settled pair, the
// house balance checked against the books, the game awaited or found, the page's background
// clock, the run's end. The run hands each event to one sink; its listeners (the console
// printer, the journal, the notifications) each turn it into their own form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "balance_check.h"
#include "journal.h"
#include "plain_text.h"
#include "strategy_engine.h"

namespace quorvane {

// The gates that may hold a crash back, in the order the run asks them. The live run, the
// backtest, the journal and its reports name them alike (gate_name).
enum class Gate {
  stale_event,        // the crash event came late
  no_game,            // the game is not at hand
  cloud_unreachable,  // the state poll has failed for too long
  bad_state_value,    // the cloud's snapshot has a betting value that cannot be used
  engine_mismatch,    // the engine cannot follow the cloud's strategy
  cooldown,
  op_window,
  daily_cap,
  zgap,
  observe_tail,
  refused,        // the house refused the last pair and the balance does not cover the next
  max_stake,      // a stake of the pair due is above the user's per-bet ceiling
  page_mismatch,  // the game's page has stopped showing what betting needs
  bankroll,       // backtest only: the bankroll cannot cover the next pair
  loss_limit,     // the user's limit on the day's loss
  profit_target,  // the user's profit target for the day
  losing_streak,  // the user's limit on losing pairs in a row
};
const char* gate_name(Gate g);

// One gate's verdict on one crash; gate_words (gates.h) says it in the operator's words.
struct GateVerdict {
  Gate gate = Gate::stale_event;
  bool allows = true;
  // The values that decided it, by name; null when there are none (a verdict is made on every
  // crash of a replay, and most have nothing to say).
  Json values;
};

// ---- the events ----

// A gate spoke on a crash handled at `at` ("HH:MM:SS").
struct GateEvent {
  std::string at;
  GateVerdict verdict;
};
// The operator switched itself off on the cloud at the daily cap; `failure` when it could not.
struct CapSwitchOff {
  std::string at;
  std::optional<std::string> failure;
};
// A panel's bet that does not count: refused by the house, or its click not made (`skipped`).
struct BetRefused {
  int64_t pair_id = 0;
  int panel = 0;
  bool skipped = false;
  std::string message;  // the game's message, or what the button showed
};
// Both panels of a pair were programmed (or a rehearsal's virtual pair booked): what each was
// asked and what it answered, placed or not.
struct PairProgrammed {
  int64_t pair_id = 0;
  long long row = 0;
  double unit = 0;
  PanelPlacement p0, p1;
};
// The pair's watchers are armed and the pair is out, `latency_ms` after its crash arrived.
struct PairArmed {
  int64_t pair_id = 0;
  double latency_ms = 0;
};
// What failed outside the run while it goes on: the state poll (`detail` is what failed), or the
// crash stream, which is opened again (`retry_s` before it when it failed, none when it was ended
// or stood still).
enum class FaultKind { poll_failed, stream_reconnect };
// The kind's word in the journal: "poll_failed", "stream_reconnect".
const char* fault_word(FaultKind k);

// Something from outside failed and the run goes on.
struct Fault {
  FaultKind kind = FaultKind::poll_failed;
  std::string detail;
  std::optional<double> retry_s;
};
// A cooldown started after `misses` misses in a row: a timer of `length` minutes, or a shadow
// window that needs `hits_needed` hits in `length` signals.
struct CooldownStarted {
  bool timer = false;
  long long misses = 0, length = 0, hits_needed = 0;
};
// The pending pair was booked.
struct PairSettled {
  std::string at;
  double crash = 0;
  PairOutcome outcome = PairOutcome::no_bet;
  double pnl_change = 0, daily_pnl = 0;
  long long round_idx = 0, cycles_completed = 0;
  int64_t pair_id = 0;
};
// The house balance read after a settlement, against the P&L booked since the last reading.
struct BalanceChecked {
  BalanceCheck::Outcome outcome;
};
// No game frame in the browser: the run waits for the player to open it.
struct GameAwaited {};
// Attached to the game's own frame; `url_head`: the start of its address (60 characters).
struct GameAttached {
  std::string url_head;
};
// The game's page does not allow the background clock: a hidden tab may cash out late.
struct BackgroundClockThrottled {};
// A crash event from the stream that cannot be used: nothing is settled or placed on it.
struct CrashEventInvalid {
  std::string shown;   // its data, cut at 40 characters
  std::string reason;  // why it cannot be used
};
// Placements have found the game's page without what betting needs while its frame answered;
// `missing` names what. New pairs wait until a placement finds everything again.
struct PageMismatch {
  std::string missing;
};
// The game's page shows everything betting needs again.
struct PageMatchesAgain {};
// The cloud switched the operator off (`paused` false) or paused it, for `reason` (empty when
// it gave none).
struct CloudStopped {
  std::string at;
  bool paused = false;
  std::string reason;
};
// The start-up refused to run, for `reason` (the console says "ERRO: <reason>").
struct StartRefused {
  std::string reason;
};
// A pair an earlier run left out, taken care of at this start: `how` it was found ("watchers",
// "balance", "still_out", "none"), the engine's `outcome` (none when nothing was booked), and
// whether it was booked into this run's engine (`booked`) or only recorded.
struct LeftPairTaken {
  int64_t from_run = 0, pair_id = 0;
  long long row = 0;
  double stakes = 0;
  std::string how;
  std::optional<PairOutcome> outcome;
  std::optional<double> pnl_change;
  double daily_pnl = 0;
  bool booked = false;
  std::string detail;
};
// A pair of this run whose panels nobody could watch to the end booked nothing for them (or
// nothing at all, `dropped`): the page cannot tell what became of those bets and the house
// shows no balance.
struct PairUnknown {
  int64_t pair_id = 0;
  std::string panels;  // "P0", "P1" or "P0+P1"
  bool dropped = false;
};
// The user lifted a limit of their own that had stopped the day (from the window or --unlock).
struct LimitLifted {
  std::string kind;  // "loss", "profit", "streak"
};
// The run was stopped (the stop flag), after it had started. A run that ends otherwise (a
// refusal or a failure at start-up) is told by the front end that started it.
struct RunEnded {};

using RunEvent = std::variant<GateEvent, CapSwitchOff, BetRefused, PairProgrammed, PairArmed, Fault,
                              CooldownStarted, PairSettled, BalanceChecked, GameAwaited, GameAttached,
                              BackgroundClockThrottled, CrashEventInvalid, PageMismatch, PageMatchesAgain,
                              CloudStopped, StartRefused, LeftPairTaken, PairUnknown, LimitLifted, RunEnded>;

// Receives the run's events, on the thread that reports them, in the order they happen.
class RunEventSink {
 public:
  virtual ~RunEventSink() = default;
  virtual void on_event(const RunEvent& e) = 0;
};
using RunEventSinkPtr = std::shared_ptr<RunEventSink>;

// Hands each event to its listeners, in the order they were added. Listeners may be added and
// removed from any thread; one must not report events itself.
class RunEventFanout : public RunEventSink {
 public:
  RunEventFanout() = default;
  explicit RunEventFanout(std::vector<RunEventSinkPtr> listeners) : listeners_(std::move(listeners)) {}
  void add(RunEventSinkPtr l);
  void remove(const RunEventSinkPtr& l);
  // Replaces every listener.
  void reset(std::vector<RunEventSinkPtr> listeners);
  void on_event(const RunEvent& e) override;

 private:
  std::mutex mu_;
  std::vector<RunEventSinkPtr> listeners_;
};

// The listeners of this process beyond a run's own console and journal: the window's and the
// terminal's notifications.
RunEventFanout& process_event_listeners();
// The same, as a sink a fanout can hold.
RunEventSinkPtr process_event_sink();

// A sink that calls a function: for tests and small listeners.
class RunEventFunction : public RunEventSink {
 public:
  explicit RunEventFunction(std::function<void(const RunEvent&)> f) : f_(std::move(f)) {}
  void on_event(const RunEvent& e) override { f_(e); }

 private:
  std::function<void(const RunEvent&)> f_;
};

}  // namespace quorvane
