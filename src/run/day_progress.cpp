/*
 * Carries the day's progression from one run to the next through the journal. decide_take_up only
 * chooses the starting values and the console line; apply_take_up then copies them into an engine
 * that must already exist. During the run, note_progress takes a snapshot with progress_now under
 * the run's lock and queues it only when it differs from the last one noted. A snapshot also holds
 * what the cloud was last told, which a later decide_take_up needs to tell a new session from a
 * stale report.
 */
#include "day_progress.h"

#include <cmath>

#include "number_text.h"
#include "run_context.h"
#include "settings.h"
#include "state_values.h"

namespace quorvane {

namespace {

// One cent is the smallest P&L that counts, so rounding residue such as 0.004 does not pass for
// progress.
bool shows_progress(const ProgressRecord& p) {
  return p.round_idx > 0 || std::fabs(p.daily_pnl) >= 0.01 || p.cycles_completed > 0 || p.cycles_lost > 0;
}

// A schedule that is not an array counts as 0 rows, so every row index fails the range checks in
// decide_take_up.
long long schedule_rows(const EngineBuild& b) {
  return b.schedule.is_array() ? static_cast<long long>(b.schedule.size()) : 0;
}

std::string progress_words(const TakeUp& t) {
  return "rodada " + std::to_string(t.round_idx + 1) + " · P&L R$" + signed_fixed(t.daily_pnl, 2) +
         " · ciclos " + std::to_string(t.cycles_completed) + " completos, " + std::to_string(t.cycles_lost) +
         " perdidos · " + std::to_string(t.daily_bets) + " apostas hoje";
}

}  // namespace

TakeUp decide_take_up(const std::optional<SavedProgress>& saved, const EngineBuild& want, const Json& st,
                      const std::string& today, bool rehearsal) {
  TakeUp t;
  if (!saved) {
    if (rehearsal) return t;
    // A new machine: the cloud echoes the last heartbeat it got, this user's real money.
    const long long round = int_setting(st, "current_round_idx", 0);
    const double pnl = number_setting(st, "daily_pnl_brl", 0.0);
    if (round <= 0 && std::fabs(pnl) < 0.01) return t;
    // The row must exist in the schedule wanted now: with 5 rows, 0 to 4 pass and 5 starts afresh.
    // A NaN P&L gets past the cent test above, because comparisons with NaN are false, and is
    // stopped here.
    if (round < 0 || round >= schedule_rows(want) || !std::isfinite(pnl)) return t;
    t.from = TakeUp::From::cloud;
    t.round_idx = round;
    t.daily_pnl = pnl;
    t.line = "[engine] retomado da cloud (sem registro no diário): rodada " + std::to_string(round + 1) +
             " · P&L R$" + signed_fixed(pnl, 2);
    return t;
  }
  const ProgressRecord& p = saved->progress;
  // The cloud only echoes heartbeats: its zeros mean a new session only once it had been told of
  // progress; a run stopped before its first heartbeat after a settlement leaves them stale.
  const bool cloud_zeros = int_setting(st, "current_round_idx", 0) == 0 &&
                           std::fabs(number_setting(st, "daily_pnl_brl", 0.0)) < 0.01;
  // Example: the journal stands at row 3 while told_round and told_pnl are both 0. The cloud's
  // zeros then prove nothing, and the journal goes on to the checks below.
  const bool told_progress = p.told_round > 0 || std::fabs(p.told_pnl) >= 0.01;
  if (!rehearsal && cloud_zeros && told_progress && shows_progress(p)) {
    t.line = "[engine] o diário tem progresso, mas a cloud abriu nova sessão → começa do zero";
    return t;
  }
  // Returning before daily_bets is read leaves `from` at nothing, so apply_take_up touches neither
  // the engine nor the counters.
  if (flag_set(st, "auto_reset_daily") && saved->day != today) {
    t.line =
        "[engine] diário de " + saved->day + " e auto-reset diário ligado → começa do zero (" + today + ")";
    return t;
  }
  // Set before the comparison below, because the day's bet count goes on whether or not the
  // engine's position can.
  t.daily_bets = p.daily_bets;
  // A row index means something only in the schedule and unit it was reached with. The schedules
  // are compared as serialised text, and the row is still checked against the range.
  const bool same = p.strategy == plain(want.code) && p.unit == want.unit &&
                    p.schedule == want.schedule.dump() && p.round_idx >= 0 &&
                    p.round_idx < schedule_rows(want);
  if (!same) {
    t.from = TakeUp::From::count;
    t.line = "[engine] diário é de outra strategy/unit (" + p.strategy + " unit=R$" + plain_double(p.unit) +
             ") → engine do zero; apostas hoje: " + std::to_string(t.daily_bets);
    return t;
  }
  t.from = TakeUp::From::journal;
  t.round_idx = p.round_idx;
  t.daily_pnl = p.daily_pnl;
  t.cycles_completed = p.cycles_completed;
  t.cycles_lost = p.cycles_lost;
  t.line = "[engine] retomado do diário (" + saved->at.substr(0, 19) + "): " + progress_words(t);
  return t;
}

void apply_take_up(RunShared& d, const TakeUp& t) {
  if (t.from == TakeUp::From::nothing) return;
  d.cfg_state.daily_bets_today = t.daily_bets;
  if (t.from == TakeUp::From::count) return;
  StrategyEngine& e = *d.engine;
  e.round_idx = t.round_idx;
  e.daily_pnl = t.daily_pnl;
  e.cycles_completed = t.cycles_completed;
  e.cycles_lost = t.cycles_lost;
}

ProgressRecord progress_now(const RunShared& d) {
  const StrategyEngine& e = *d.engine;
  ProgressRecord p;
  p.strategy = plain(d.engine_code);
  p.unit = e.unit;
  p.schedule = e.schedule.dump();
  p.round_idx = e.round_idx;
  p.daily_pnl = e.daily_pnl;
  p.cycles_completed = e.cycles_completed;
  p.cycles_lost = e.cycles_lost;
  p.daily_bets = d.cfg_state.daily_bets_today;
  p.told_round = d.reported.round_idx;
  p.told_pnl = d.reported.daily_pnl;
  if (e.bet_pending && e.pending_pair) {
    const PlacedPair& pp = *e.pending_pair;
    OutPair o;
    o.pair_id = d.pending.id;
    o.row = pp.row;
    // A leg that was not placed is written with stake 0 but keeps its target.
    o.stake_p0 = pp.p0_placed ? pp.s1 : 0.0;
    o.target_p0 = pp.t1;
    o.stake_p1 = pp.p1_placed ? pp.s2 : 0.0;
    o.target_p1 = pp.t2;
    o.balance_before = d.pending.balance_before;
    p.pair = o;
  }
  return p;
}

void note_progress(RunContext& ctx) {
  if (!ctx.journal) return;
  auto run = ctx.run.lock();
  if (!run->engine) return;
  ProgressRecord now = progress_now(*run);
  // The lock stays held until the append below is done, so snapshots are queued in the order they
  // were taken.
  if (run->progress_noted && *run->progress_noted == now) return;
  run->progress_noted = now;
  // Appending only queues the record for the journal's writer.
  ctx.journal->progress(now);
}

}  // namespace quorvane
