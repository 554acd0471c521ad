// The bet gates asked between the settlement of one pair and the placement of the next:
// cooldown, operating window, daily bet cap, z-gap signal, observe and tail triggers.
//
// Functions taking the snapshot `st` and the session counters `cs` expect the caller to
// hold the run lock. Those taking the RunContext take the lock themselves and release it
// around their cloud request.
#pragma once

#include <string>
#include <utility>

#include "clock.h"
#include "plain_text.h"
#include "run_context.h"
#include "run_state.h"

namespace quorvane {

// A crash value at or above this counts as a tail.
inline constexpr double TAIL_THRESHOLD = 10.0;

// ---- cloud reachable ----

// When the state poll has been failing for longer than CLOUD_STALE_AFTER (the off switch and
// pauses could not arrive): prints "[{ts}]   cloud inacessível há {n}s (...) → não aposta".
// Returns whether the crash may go on.
bool cloud_reachable_gate(const RunShared& d, const std::string& ts);

// ---- cooldown ----

// Starts a cooldown (timer or shadow) and prints its line.
void _trigger_cooldown(const Json& st, CfgState& cs, const Clock& clock);
// Starts a cooldown when "cooldown_n_misses" is set, `misses_consec` has reached it and
// none is running. Returns whether one was started.
bool maybe_trigger_cooldown(const Json& st, CfgState& cs, const Clock& clock);
// (active, reason). May end the cooldown (timer expired, shadow window reached k hits) or
// restart a shadow window that missed.
std::pair<bool, std::string> _cooldown_active(const Json& st, CfgState& cs, const Clock& clock);
// Counts one crash held back by a running shadow cooldown; `lower_target` is the lower of
// the two targets of the engine's current row.
void count_shadow_crash(const Json& st, CfgState& cs, double value, double lower_target);
// The whole cooldown step for one crash: evaluation, then, while active, the shadow count
// and "[{ts}]   cooldown ativo ({reason}) → não aposta". Needs an engine in `d` for the
// shadow count. Returns whether the crash may go on.
bool cooldown_gate(RunShared& d, double value, const std::string& ts, const Clock& clock);

// ---- operating window ----

bool _in_op_window(const Json& st, const Clock& clock);
bool _in_op_window(const Json& st, const std::tm& now);
// "[{ts}]   fora da janela (...) → não aposta".
std::string op_window_closed_line(const std::string& ts, const Json& st, const Clock& clock);
std::string op_window_closed_line(const std::string& ts, const Json& st, const std::tm& now);
// Prints the closed line when outside the window. Returns whether the crash may go on.
bool op_window_gate(const Json& st, const std::string& ts, const Clock& clock);

// ---- daily bet cap ----

// Whether "cap_diario_limit" is set and `daily_bets_today` has reached it.
bool daily_cap_reached(const Json& st, const CfgState& cs);
// When the cap is reached: prints the cap line, switches the operator off on the cloud
// (lock released for the request) and marks the snapshot disabled. Returns whether the
// crash may go on.
bool daily_cap_gate(RunContext& ctx, const std::string& ts);

// ---- z-gap ----

// Asks the cloud for the z-gap colour (lock released), stores it, falls back to the last
// known colour when the request fails. When it is not "green": counts a skipped round on
// the engine and prints the skip line. Returns whether the crash may go on.
bool zgap_gate(RunContext& ctx, const std::string& ts);
// The decision of the z-gap gate for a known colour: when it is not "green", counts a
// skipped round on the engine and prints the skip line. Returns whether the crash may go on.
bool zgap_colour_gate(RunShared& d, const Json& color, const std::string& ts);
// Updates `zgap_streak` from the stored colour; done for every handled crash.
void update_zgap_streak(const Json& st, CfgState& cs);

// ---- observe and tail triggers ----

// (may bet, reason).
std::pair<bool, std::string> _observe_gate(const Json& st, CfgState& cs, double value);
// Whether any of the last "tail_window_n" values of `history_recent` is a tail.
bool tail_ok(const Json& st, const CfgState& cs);
// "cauda inativa (sem ≥10× nas últimas {tw})".
std::string tail_reason(const Json& st);
// The observe trigger counts as active when "observe_mode" is text other than "off".
bool observe_trigger_active(const Json& st);
bool tail_trigger_active(const Json& st);
// The OR combination of both triggers, with its lines. Returns whether the crash may go on.
bool observe_tail_gate(const Json& st, CfgState& cs, double value, const std::string& ts);

}  // namespace quorvane
