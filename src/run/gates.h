// The bet gates asked between the settlement of one pair and the placement of the next:
// cooldown, operating window, daily bet cap, z-gap signal, observe and tail triggers. A gate
// returns its verdict (run_events.h) and prints nothing; the caller reports it.
//
// Functions taking the snapshot `st` and the session counters `cs` expect the caller to
// hold the run lock. Those taking the RunContext take the lock themselves and release it
// around their cloud request. A round asks them in its sequence (round_sequence.h).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "clock.h"
#include "config.h"
#include "plain_text.h"
#include "run_context.h"
#include "run_events.h"
#include "run_state.h"

namespace quorvane {

// A crash value at or above this counts as a tail.
inline constexpr double TAIL_THRESHOLD = 10.0;

// The verdict in the operator's words, from its values alone, without the time; empty when there
// is nothing to say. The console prints it and the journal records it as the gate's reason.
std::string gate_words(const GateVerdict& v);

// ---- cloud reachable ----

// Held when the state poll has been failing for longer than CLOUD_STALE_AFTER (the off switch
// and pauses could not arrive): "cloud inacessível há {n}s (...) → não aposta".
GateVerdict cloud_reachable_gate(const RunShared& d);

// ---- betting values ----

// Held while the last snapshot has a betting value that cannot be used:
// "cloud mandou valor inválido: unit_brl=abc → não aposta".
GateVerdict state_values_gate(const RunShared& d);

// ---- per-bet ceiling ----

// Held when a stake of the pair due is above the user's ceiling (or is not a finite amount
// above 0), and when the ceiling itself could not be read from config.json.
GateVerdict max_stake_gate(const MaxStake& ceiling, double s1, double s2);

// ---- cooldown ----

// Starts a cooldown (timer or shadow); the caller reports what started.
CooldownStarted trigger_cooldown(const Json& st, SessionCounters& cs, const Clock& clock);
// Starts a cooldown when "cooldown_n_misses" is set, `misses_consec` has reached it and
// none is running. Returns the one started.
std::optional<CooldownStarted> maybe_trigger_cooldown(const Json& st, SessionCounters& cs,
                                                      const Clock& clock);
// (active, reason). May end the cooldown (timer expired, shadow window reached k hits) or
// restart a shadow window that missed.
std::pair<bool, std::string> cooldown_active(const Json& st, SessionCounters& cs, const Clock& clock);
// Counts one crash held back by a running shadow cooldown; `lower_target` is the lower of
// the two targets of the engine's current row.
void count_shadow_crash(const Json& st, SessionCounters& cs, double value, double lower_target);
// The whole cooldown step for one crash: evaluation, then, while active, the shadow count;
// held with "cooldown ativo ({reason}) → não aposta". Needs an engine in `d` for the shadow
// count.
GateVerdict cooldown_gate(RunShared& d, double value, const Clock& clock);

// ---- operating window ----

bool in_op_window(const Json& st, const Clock& clock);
bool in_op_window(const Json& st, const std::tm& now);
// Held outside the window: "fora da janela (...) → não aposta".
GateVerdict op_window_gate(const Json& st, const Clock& clock);

// ---- daily bet cap ----

// Whether "cap_diario_limit" is set and `daily_bets_today` has reached it.
bool daily_cap_reached(const Json& st, const SessionCounters& cs);
// Held when the cap is reached; its "switches_off" value tells that the operator switches
// itself off on the cloud (not in a rehearsal). Caller holds the lock.
GateVerdict daily_cap_verdict(const RunShared& d, bool rehearsal);
// The cap step of one crash: reports the verdict and, when held, switches the operator off on
// the cloud (lock released for the request), reports the switch-off and marks the snapshot
// disabled. Returns whether the crash may go on.
bool daily_cap_gate(RunContext& ctx, const std::string& ts);
// The switch-off of a held cap: asks the cloud (lock released), marks the snapshot disabled and
// reports it, or the request's failure.
void switch_operator_off(RunContext& ctx, const std::string& ts);

// ---- z-gap ----

// Asks the cloud for the z-gap colour (lock released), stores it, falls back to the last
// known colour when the request fails, and reports the colour's verdict. Returns whether the
// crash may go on.
bool zgap_gate(RunContext& ctx, const std::string& ts);
// The colour the z-gap gate decides on: the cloud's (lock released), stored as the last known,
// or the last known when the request fails.
Json zgap_colour_now(RunContext& ctx);
// The decision of the z-gap gate for a known colour: when it is not "green", counts a
// skipped round on the engine and holds.
GateVerdict zgap_colour_gate(RunShared& d, const Json& color);
// Updates `zgap_streak` from the last known colour; done for every handled crash.
void update_zgap_streak(const std::optional<Json>& color, SessionCounters& cs);

// ---- the house's refusal ----

// Rounds a held pair waits, without a readable balance, before it tries again.
inline constexpr int REFUSAL_RETRY_ROUNDS = 5;

// What the refusal gate decided on one crash.
enum class RefusalGate {
  open,     // no refusal to wait on, or the retry without a balance is due
  covered,  // the balance now covers the next pair: the player topped it up
  held,     // the gate line was printed; no pair on this crash
};

// After a refusal: whether the next pair (staking `stakes`) may go on this crash, given the
// house balance when readable; `verdict` gets the gate's verdict. Caller holds the lock.
RefusalGate refusal_gate(RunShared& d, double stakes, std::optional<double> balance, GateVerdict& verdict);

// ---- observe and tail triggers ----

// (may bet, reason).
std::pair<bool, std::string> observe_check(const Json& st, SessionCounters& cs, double value);
// Whether any of the last "tail_window_n" values of `history_recent` is a tail.
bool tail_ok(const Json& st, const SessionCounters& cs);
// "cauda inativa (sem ≥10× nas últimas {window})".
std::string tail_reason(long long window);
// The observe trigger counts as active when "observe_mode" is text other than "off".
bool observe_trigger_active(const Json& st);
bool tail_trigger_active(const Json& st);
// The OR combination of both triggers; a verdict that lets the crash through may still say
// which trigger let it.
GateVerdict observe_tail_gate(const Json& st, SessionCounters& cs, double value);

}  // namespace quorvane
