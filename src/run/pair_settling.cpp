#include "pair_settling.h"

#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "balance_check.h"
#include "cashout_rule.h"
#include "console_log.h"
#include "gates.h"
#include "number_text.h"
#include "pair_settling_outcomes.h"
#include "pair_settling_rides.h"
#include "pair_watch.h"
#include "round_sequence.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

// A pair whose page could not be read waits for the house balance to come back (the game's
// frame is being loaded again, which takes some seconds and may take two tries) at least this
// many crashes and this long before it is given up.
constexpr int BALANCE_HOLD_CRASHES = 2;
constexpr double BALANCE_HOLD_S = 30.0;

void journal_watcher(RunContext& ctx, int panel, const std::optional<WatcherReading>& result,
                     int64_t pair_id) {
  if (!ctx.journal || !result) return;
  const auto target = result->target ? std::optional<double>(result->target->value) : std::nullopt;
  std::optional<int64_t> ticks;  // a whole count only
  if (result->ticks && std::fabs(result->ticks->value) < 9e18 &&
      std::trunc(result->ticks->value) == result->ticks->value)
    ticks = static_cast<int64_t>(result->ticks->value);
  ctx.journal->watcher(panel, result->clicked, result->mult, target, result->timeout, ticks, pair_id);
}

// Books the pending pair from its panels' outcomes as the page showed them. A panel that does not
// count (refused, skipped) leaves the other one alone; with neither, nothing is booked: the row
// stays, the daily cap does not count it. Caller holds the lock.
std::optional<PairOutcome> book_outcomes(RunShared& run, const PanelOutcome& o0, const PanelOutcome& o1,
                                         int64_t pair_id) {
  using Kind = PanelOutcome::Kind;
  StrategyEngine& eng = *run.engine;
  // A bet the house refused, or whose click did not go, never left the balance.
  for (int i : {0, 1}) {
    const Kind k = (i == 0 ? o0 : o1).kind;
    if (k == Kind::refused || k == Kind::skipped) run.day_book.returned(PairKey{0, pair_id}, i);
  }
  const bool refused = o0.kind == Kind::refused || o1.kind == Kind::refused;
  run.refusal_hold = refused;
  if (!refused) run.refusal_rounds_held = 0;
  if (!o0.counts() && !o1.counts()) {
    eng.drop_pending();
    if (run.cfg_state.daily_bets_today > 0) run.cfg_state.daily_bets_today -= 1;
    return std::nullopt;
  }
  if (eng.pending_pair && (!o0.counts() || !o1.counts())) {
    PlacedPair& pair = *eng.pending_pair;
    if (!o0.counts()) {
      pair.s1 = 0.0;
      pair.p0_placed = false;
    } else {
      pair.s2 = 0.0;
      pair.p1_placed = false;
    }
  }
  return eng.settle_cashed(o0.mult, o1.mult);
}

// Books the pending pair when its page could not be read: from the house balance's change when
// the balance was known before the placement and is readable now, by the crash value otherwise.
// Caller holds the lock.
PairOutcome book_unread(RunShared& run, double value, std::optional<double> balance_before,
                        std::optional<double> balance_now) {
  StrategyEngine& eng = *run.engine;
  if (balance_before && balance_now) {
    const double pnl = *balance_now - *balance_before;
    const auto [stakes, full] = eng.pending_stakes_and_full_payout();
    const bool both = !eng.pending_pair || (eng.pending_pair->p0_placed && eng.pending_pair->p1_placed);
    console_print("    página do jogo ilegível → liquidada pela mudança do saldo da casa (R$" +
                  fixed(*balance_before, 2) + " → R$" + fixed(*balance_now, 2) + ")");
    return eng.settle_pnl(pnl, both && paid_in_full(pnl, stakes, full));
  }
  console_print("    ⚠️ página do jogo ilegível → liquidada pelo valor do crash (sem saldo da casa)");
  return eng.process_crash(value);
}

// Books the pending pair when nobody watched one of its bets through the flight and the house
// shows no balance: such a bet was lost when the game showed it taken, and is not booked when
// nothing tells (a line, a journal record and a notification say so); the other bet as its
// watcher read it, or by the crash value when that watcher lived but could not be read. With no
// bet booked the pair is given up and its row stays. Caller holds the lock.
std::optional<PairOutcome> book_unwatched(RunContext& ctx, RunShared& run, double value, PanelOutcome o0,
                                          PanelOutcome o1, int64_t pair_id) {
  using Kind = PanelOutcome::Kind;
  StrategyEngine& eng = *run.engine;
  const std::optional<PlacedPair> pair = eng.pending_pair;
  bool unknown[2] = {false, false};
  auto settle_one = [&](PanelOutcome& o, int i) {
    const double target = pair ? (i == 0 ? pair->t1 : pair->t2) : 0.0;
    if (o.kind == Kind::unwatched) {
      unknown[i] = !o.taken;
      o.kind = o.taken ? Kind::lost : Kind::not_placed;
    } else if (o.kind == Kind::unreadable) {
      o.kind = pair && value >= target ? Kind::cashed : Kind::lost;
      if (o.kind == Kind::cashed) o.mult = target;
    } else if (o.kind == Kind::unconfirmed) {
      o.kind = Kind::cashed;
    }
  };
  settle_one(o0, 0);
  settle_one(o1, 1);
  if (unknown[0] || unknown[1]) {
    const std::string panels = std::string(unknown[0] ? "P0" : "") + (unknown[0] && unknown[1] ? "+" : "") +
                               (unknown[1] ? "P1" : "");
    ctx.report(PairUnknown{pair_id, panels, !o0.counts() && !o1.counts()});
  }
  if (!o0.counts() && !o1.counts()) {
    eng.drop_pending();  // nothing is known to have ridden: the row stays, the day's count too
    return std::nullopt;
  }
  if (eng.pending_pair) {
    PlacedPair& p = *eng.pending_pair;
    if (!o0.counts()) {
      p.s1 = 0.0;
      p.p0_placed = false;
    }
    if (!o1.counts()) {
      p.s2 = 0.0;
      p.p1_placed = false;
    }
  }
  return eng.settle_cashed(o0.kind == Kind::cashed ? o0.mult : std::nullopt,
                           o1.kind == Kind::cashed ? o1.mult : std::nullopt);
}

// A rehearsal's pair is settled as its watchers would have cashed it: at the first shown
// multiplier they click at, when the flight got past it (the backtest's rule); else lost.
void virtual_outcomes(RunContext& ctx, double value, int64_t pair_id, std::optional<PanelOutcome>& o0,
                      std::optional<PanelOutcome>& o1) {
  std::optional<PlacedPair> pair;
  {
    auto run = ctx.run.lock();
    if (run->engine->pending_pair) pair = *run->engine->pending_pair;
  }
  auto one = [&](int panel, bool placed, double target) {
    PanelOutcome o;
    if (!placed) return o;
    const auto at = watcher_cashout(target, value);
    o.kind = at ? PanelOutcome::Kind::cashed : PanelOutcome::Kind::lost;
    o.mult = at;
    const std::string name = "P" + std::to_string(panel);
    if (at)
      console_print("    [" + name + " ensaio] sacaria @ " + fixed(*at, 2) +
                    "× (target=" + plain_double(target) + ")");
    else
      console_print("    [" + name + " ensaio] não sacaria (target=" + plain_double(target) + ")");
    if (ctx.journal) ctx.journal->watcher(panel, at.has_value(), at, target, false, std::nullopt, pair_id);
    return o;
  };
  o0 = pair ? one(0, pair->p0_placed, pair->t1) : PanelOutcome{};
  o1 = pair ? one(1, pair->p1_placed, pair->t2) : PanelOutcome{};
}

}  // namespace

// After a settlement, with no bet in flight: the house balance should have moved by the
// P&L booked since the last reading.
void check_house_balance(RunContext& ctx, double pnl_change) {
  // An unreadable balance skips the check.
  const auto o = ctx.balance_check.settle(pnl_change, read_house_balance(ctx));
  if (!o) return;
  ctx.report(BalanceChecked{*o});
}

// After a settlement, the changes the state poll held back while the pair was out: a
// rebuild, then a new session. Returns false when the handler stops on this crash.
bool apply_deferred(RunShared& d, const std::string& ts) {
  d.apply_deferred_resets();
  if (d.deferred_rebuild) {
    const EngineBuild b = *d.deferred_rebuild;
    const bool session = d.session_reset_pending;
    d.rebuild_engine(b);
    if (session) {
      console_print("[" + ts +
                    "] [engine] nova sessão aplicada após resolução da rodada anterior → reset local");
      return false;
    }
  }
  if (d.session_reset_pending) {
    d.reset_engine();
    d.session_reset_pending = false;
    console_print("[" + ts +
                  "] [engine] nova sessão aplicada após resolução da rodada anterior → reset local");
    return false;
  }
  return true;
}

namespace {

// What the page showed of the pending pair's panels at a crash.
struct PageReading {
  std::optional<PanelOutcome> o0, o1;              // none: the page could not be read
  std::optional<WatcherReading> result0, result1;  // the watchers' results
  bool frozen = false, reloaded = false;
  bool stop = false;  // the handler stops on this crash without booking the pair
  bool held = false;  // ... and the pair is kept for a later crash, its stakes still out
};

// The pending pair's panels on the page: which were placed and which are watched.
struct PendingPanels {
  int64_t pair_id = 0;
  bool read0 = true, read1 = true, unwatched0 = false, unwatched1 = false;
  bool taken0 = false, taken1 = false;
  // The game frame was replaced since the panel's watcher was armed: without a watcher in the
  // frame at hand it was watched by nobody.
  bool frame_changed[2] = {false, false};
};

PendingPanels pending_panels(RunContext& ctx) {
  PendingPanels pp;
  const uint64_t frame = ctx.page ? ctx.page->frame_generation() : 0;
  auto run = ctx.run.lock();
  for (int i : {0, 1}) pp.frame_changed[i] = ctx.page && frame != run->pending.watched_in[i];
  pp.taken0 = run->pending.taken_unwatched[0];
  pp.taken1 = run->pending.taken_unwatched[1];
  pp.pair_id = run->pending.id;
  const auto& pair = run->engine->pending_pair;
  if (pair) {
    pp.read0 = pair->p0_placed;
    pp.read1 = pair->p1_placed;
  }
  pp.unwatched0 = run->pending.unwatched[0];
  pp.unwatched1 = run->pending.unwatched[1];
  return pp;
}

// Reads the pair's panels from its watchers, once the ride question has settled on this round. A
// pair whose bets are still queued or ride a later round is held; a cash-out frozen on screen has
// had the page reloaded and leaves the pair unread.
PageReading read_pair_page(RunContext& ctx, double value, const std::string& ts, const PendingPanels& pp) {
  PageReading r;
  try {
    GamePage& b = ctx.game_page();
    const PairRide ride = ride_of_pair(ctx, b, pp.read0, pp.read1, value, ts);
    if (ride.verdict == RideVerdict::held || ride.verdict == RideVerdict::given_up) {
      r.stop = true;
      r.held = ride.verdict == RideVerdict::held;
      return r;
    }
    if (ride.verdict == RideVerdict::frozen) {
      r.frozen = true;
      r.reloaded = ride.reloaded;
      return r;
    }
    const CashoutPeek& now0 = ride.now0;
    const CashoutPeek& now1 = ride.now1;
    PanelOutcome q0 = ride.read0 ? read_outcome(now0, value) : PanelOutcome{};
    PanelOutcome q1 = ride.read1 ? read_outcome(now1, value) : PanelOutcome{};
    // A bet nobody watched cannot have been cashed out by the operator, whatever the crash value;
    // one the house refused, or whose click did not go, stays what it is.
    auto unwatched = [&](PanelOutcome& q, const CashoutPeek& now, bool marked, bool taken, bool changed) {
      using Kind = PanelOutcome::Kind;
      if (q.kind == Kind::refused || q.kind == Kind::skipped) return;
      if (!marked && !(changed && !now.watcher)) return;
      q = PanelOutcome{};
      q.kind = Kind::unwatched;
      q.taken = taken || now.click_accepted || (now.watcher && now.watcher->accepted);
    };
    if (ride.read0) unwatched(q0, now0, pp.unwatched0, pp.taken0, pp.frame_changed[0]);
    if (ride.read1) unwatched(q1, now1, pp.unwatched1, pp.taken1, pp.frame_changed[1]);
    journal_watcher(ctx, 0, now0.result, pp.pair_id);
    journal_watcher(ctx, 1, now1.result, pp.pair_id);
    r.result0 = now0.result;
    r.result1 = now1.result;
    r.o0 = q0;
    r.o1 = q1;
  } catch (const std::exception& e) {
    console_print(std::string("    [cashout peek err] ") + e.what());
  }
  return r;
}

// A cash-out click the page cannot confirm: the house balance settles the pair when it shows one
// (the panel is then unreadable); without it the click counts as it was made. Either way a line
// says so.
void settle_unconfirmed(RunContext& ctx, PageReading& page) {
  using Kind = PanelOutcome::Kind;
  auto unconfirmed = [](const std::optional<PanelOutcome>& o) { return o && o->kind == Kind::unconfirmed; };
  if (!unconfirmed(page.o0) && !unconfirmed(page.o1)) return;
  const bool by_balance = ctx.run.lock()->pending.balance_before && read_house_balance(ctx);
  for (int i : {0, 1}) {
    auto& o = i == 0 ? page.o0 : page.o1;
    if (!unconfirmed(o)) continue;
    console_print("    ⚠️ P" + std::to_string(i) + ": " + o->message +
                  (by_balance ? std::string(" → vale o saldo da casa")
                              : " → conta como sacado @ " + fixed(*o->mult, 2) + "× (sem saldo da casa)"));
    o->kind = by_balance ? Kind::unreadable : Kind::cashed;
  }
}

// An unread pair whose house balance was known before its placement waits for the balance to be
// readable again (the game is coming back), a while: nothing new is placed meanwhile, so the
// balance's change stays the pair's alone. Returns true when it waits on this crash.
bool waits_for_balance(RunContext& ctx, const std::string& ts) {
  const double now = ctx.clock->now();
  auto run = ctx.run.lock();
  PendingPair& pend = run->pending;
  if (pend.balance_holds == 0) pend.balance_held_since = now;
  const double waited = now - pend.balance_held_since;
  if (!pend.balance_before || (pend.balance_holds >= BALANCE_HOLD_CRASHES && waited >= BALANCE_HOLD_S))
    return false;
  pend.balance_holds += 1;
  console_print(
      "[" + ts +
      "]   ⚠️ página do jogo ilegível e saldo da casa também → o par espera o saldo (há " +
      std::to_string(static_cast<long long>(waited)) + "s); não aposta");
  return true;
}

}  // namespace

// Settles the pending pair. Returns false when the handler stops on this crash; `held` tells
// that the pair was kept for a later crash, its stakes still out.
bool settle_pair(RunContext& ctx, double value, const std::string& ts, double& pnl_change, bool& held) {
  // A game frame replaced under the pair: its watchers are armed again first, where it shows them.
  if (!ctx.rehearsal) keep_pair_watched(ctx, false);
  const PendingPanels pp = pending_panels(ctx);
  const int64_t pair_id = pp.pair_id;
  PageReading page;
  if (ctx.rehearsal) {
    virtual_outcomes(ctx, value, pair_id, page.o0, page.o1);
  } else {
    page = read_pair_page(ctx, value, ts, pp);
    held = page.held;
    if (page.stop) return false;
    settle_unconfirmed(ctx, page);
  }
  const auto& o0 = page.o0;
  const auto& o1 = page.o1;
  const bool frozen = page.frozen;
  auto known = [](const std::optional<PanelOutcome>& o) {
    return o && o->kind != PanelOutcome::Kind::unreadable && o->kind != PanelOutcome::Kind::unwatched;
  };
  const bool readable = known(o0) && known(o1);
  const bool unwatched =
      (o0 && o0->kind == PanelOutcome::Kind::unwatched) || (o1 && o1->kind == PanelOutcome::Kind::unwatched);
  const std::optional<double> balance_now =
      readable || (frozen && !page.reloaded) ? std::nullopt : read_house_balance(ctx);
  if (!readable && !frozen && !balance_now && !ctx.rehearsal && waits_for_balance(ctx, ts)) {
    held = true;
    return false;
  }

  // A rehearsal's panels printed their lines as they were settled. Told before the lock is taken:
  // a refusal's listeners may start a notification.
  if (readable && !ctx.rehearsal) {
    report_outcome(ctx, *o0, 0, page.result0, pair_id);
    report_outcome(ctx, *o1, 1, page.result1, pair_id);
  }
  auto run = ctx.run.lock();
  // The pair leaves the run's hands here, whatever its booking.
  const std::optional<double> balance_before = std::exchange(run->pending, PendingPair{}).balance_before;
  StrategyEngine& eng = *run->engine;
  const double pnl_before = eng.daily_pnl;
  std::optional<PairOutcome> outcome;
  if (readable) {
    outcome = book_outcomes(*run, *o0, *o1, pair_id);
  } else if (unwatched && !(balance_before && balance_now) && o0 && o1) {
    outcome = book_unwatched(ctx, *run, value, *o0, *o1, pair_id);
  } else if ((frozen || balance_before) && !(balance_before && balance_now)) {
    // Without the house balance nothing says what the frozen pair, or one whose balance has
    // stayed unreadable, made: it is given up rather than guessed.
    console_print("    ⚠️ par abandonado sem liquidação (saldo da casa ilegível) → não conta");
    eng.drop_pending();
  } else {
    outcome = book_unread(*run, value, balance_before, balance_now);
  }
  if (!outcome) return apply_deferred(*run, ts);  // nothing was bet
  pnl_change = eng.daily_pnl - pnl_before;
  run->day_book.booked(PairKey{0, pair_id}, pnl_change);
  ctx.report(PairSettled{ts, value, *outcome, pnl_change, eng.daily_pnl, eng.round_idx, eng.cycles_completed,
                         pair_id});

  return after_booking(*run, *outcome, *ctx.clock, ts, [&ctx](const RunEvent& e) { ctx.report(e); });
}

std::optional<double> read_house_balance(RunContext& ctx) {
  try {
    if (!ctx.page) return std::nullopt;
    const auto text = ctx.page->read_balance();
    if (text) return parse_amount_text(*text);
  } catch (const std::exception&) {
    // An unreadable balance is no balance.
  }
  return std::nullopt;
}

}  // namespace quorvane
