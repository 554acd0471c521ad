#include "pair_resolution.h"

#include <exception>
#include <optional>

#include "backtest.h"
#include "balance_check.h"
#include "console_log.h"
#include "gates.h"
#include "number_text.h"
#include "page_records.h"
#include "pair_rides.h"
#include "pair_settlement.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

// Crashes a pair is held for a cash-out still on screen before the page counts as frozen.
constexpr int FROZEN_HOLD_CRASHES = 2;
// A pair whose page could not be read waits for the house balance to come back (the game's
// frame is being loaded again, which takes some seconds and may take two tries) at least this
// many crashes and this long before it is given up.
constexpr int BALANCE_HOLD_CRASHES = 2;
constexpr double BALANCE_HOLD_S = 30.0;

void journal_watcher(RunContext& ctx, int panel, const Json& result, int64_t pair_id) {
  if (!ctx.journal || result.empty()) return;
  auto num = [](const Json& v) -> std::optional<double> {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
  };
  const Json ticks = member_or_null(member_or_null(result, "debug"), "ticks");
  ctx.journal->watcher(
      panel, truthy(member_or_null(result, "clicked")), num(member_or_null(result, "mult")),
      num(member_or_null(result, "target")), truthy(member_or_null(result, "timeout")),
      ticks.is_number_integer() ? std::optional<int64_t>(ticks.get<int64_t>()) : std::nullopt, pair_id);
}

// Books the pending pair from its panels' outcomes as the page showed them. A panel that does not
// count (refused, skipped) leaves the other one alone; with neither, nothing is booked: the row
// stays, the daily cap does not count it. Caller holds the lock.
std::string book_outcomes(RunContext& ctx, RunShared& run, const PanelOutcome& o0, const PanelOutcome& o1) {
  using Kind = PanelOutcome::Kind;
  StrategyEngine& eng = *run.engine;
  const bool refused = o0.kind == Kind::refused || o1.kind == Kind::refused;
  run.refusal_hold = refused;
  if (!refused) run.refusal_rounds_held = 0;
  if (ctx.journal) {
    for (int i : {0, 1}) {
      const PanelOutcome& o = i == 0 ? o0 : o1;
      if (o.kind == Kind::refused || o.kind == Kind::skipped)
        ctx.journal->refusal(run.pending_pair_id, i, o.kind == Kind::refused ? "refused" : "skipped",
                             o.message);
    }
  }
  if (!o0.counts() && !o1.counts()) {
    eng.drop_pending();
    if (run.cfg_state.daily_bets_today > 0) run.cfg_state.daily_bets_today -= 1;
    return "";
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
std::string book_unread(RunShared& run, double value, std::optional<double> balance_now) {
  StrategyEngine& eng = *run.engine;
  if (run.pending_balance_before && balance_now) {
    const double pnl = *balance_now - *run.pending_balance_before;
    const auto [stakes, full] = eng.pending_stakes_and_full_payout();
    const bool both = !eng.pending_pair || (eng.pending_pair->p0_placed && eng.pending_pair->p1_placed);
    console_print("    página do jogo ilegível → liquidada pela mudança do saldo da casa (R$" +
                  fixed(*run.pending_balance_before, 2) + " → R$" + fixed(*balance_now, 2) + ")");
    return eng.settle_pnl(pnl, both && paid_in_full(pnl, stakes, full));
  }
  console_print("    ⚠️ página do jogo ilegível → liquidada pelo valor do crash (sem saldo da casa)");
  return eng.process_crash(value);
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
  if (o->mismatch) console_print(balance_mismatch_line(*o));
  if (ctx.journal) ctx.journal->balance(o->balance, o->house_change, o->pnl_change, o->mismatch);
}

// Whether the game's own list of recent crashes (newest first) shows a round newer than the one

// After a settlement, the changes the state poll held back while the pair was out: a
// rebuild, then a new session. Returns false when the handler stops on this crash.
bool apply_deferred(RunShared& d, const std::string& ts) {
  apply_deferred_resets(d);
  if (d.deferred_rebuild) {
    const EngineBuild b = *d.deferred_rebuild;
    const bool session = flag_set(d.state, "_session_reset_pending");
    rebuild_engine(d, b);
    if (session) {
      console_print("[" + ts +
                    "] [engine] nova sessão aplicada após resolução da rodada anterior → reset local");
      return false;
    }
  }
  if (flag_set(d.state, "_session_reset_pending")) {
    reset_engine(d);
    d.state["_session_reset_pending"] = false;
    console_print("[" + ts +
                  "] [engine] nova sessão aplicada após resolução da rodada anterior → reset local");
    return false;
  }
  return true;
}

// Settles the pending pair. Returns false when the handler stops on this crash; `held` tells
// that the pair was kept for a later crash, its stakes still out.
bool resolve_pending(RunContext& ctx, double value, const std::string& ts, double& pnl_change, bool& held) {
  bool read0 = true, read1 = true, unwatched0 = false, unwatched1 = false;
  int64_t pair_id = 0;
  {
    auto run = ctx.run.lock();
    pair_id = run->pending_pair_id;
    const auto& pair = run->engine->pending_pair;
    if (pair) {
      read0 = pair->p0_placed;
      read1 = pair->p1_placed;
    }
    unwatched0 = run->pending_unwatched[0];
    unwatched1 = run->pending_unwatched[1];
  }
  // None: the page could not be read.
  std::optional<PanelOutcome> o0, o1;
  bool frozen = false, reloaded = false;
  Json result0, result1;
  if (ctx.rehearsal) {
    virtual_outcomes(ctx, value, pair_id, o0, o1);
  } else
    try {
      GamePage& b = browser(ctx);
      const Json peek0 = read0 ? b.peek_cashout_state(0) : Json();
      const Json peek1 = read1 ? b.peek_cashout_state(1) : Json();
      const bool w0 = waits_for_round(peek0), w1 = waits_for_round(peek1);
      if (w0 || w1) return hold_queued_pair(ctx, b, w0, w1, ts, held);
      Json now0 = peek0, now1 = peek1;
      const Ride r0 = read0 ? which_round(b, 0, now0, value) : Ride::this_round;
      const Ride r1 = read1 ? which_round(b, 1, now1, value) : Ride::this_round;
      if ((r0 == Ride::flying || r1 == Ride::flying) &&
          ctx.run.lock()->pending_flying_holds >= FROZEN_HOLD_CRASHES) {
        // A cash-out on screen through that many crashes is a frozen page: reload it, as a user
        // would, and settle without its watchers.
        const std::string which = std::string(r0 == Ride::flying ? "P0" : "") +
                                  (r0 == Ride::flying && r1 == Ride::flying ? "+" : "") +
                                  (r1 == Ride::flying ? "P1" : "");
        console_print("[" + ts + "]   ⚠️ saque de " + which + " parado há " +
                      std::to_string(FROZEN_HOLD_CRASHES) + " crashes → recarrega a página da casa");
        frozen = true;
        reloaded = b.reload_game();
        if (!reloaded) console_print("    ⚠️ o jogo não voltou após recarregar a página");
      } else if (hold_later_pair(ctx, r0, r1, ts)) {
        held = true;
        return false;
      }
      if (!frozen) {
        // Both reads come first; a failure of either leaves the pair unread.
        result0 = watcher_result(now0);
        result1 = watcher_result(now1);
        PanelOutcome q0 = read0 ? read_outcome(now0) : PanelOutcome{};
        PanelOutcome q1 = read1 ? read_outcome(now1) : PanelOutcome{};
        if (unwatched0 && read0) q0.kind = PanelOutcome::Kind::unreadable;
        if (unwatched1 && read1) q1.kind = PanelOutcome::Kind::unreadable;
        journal_watcher(ctx, 0, result0, pair_id);
        journal_watcher(ctx, 1, result1, pair_id);
        o0 = q0;
        o1 = q1;
      }
    } catch (const std::exception& e) {
      console_print(std::string("    [cashout peek err] ") + e.what());
    }
  const bool readable =
      o0 && o1 && o0->kind != PanelOutcome::Kind::unreadable && o1->kind != PanelOutcome::Kind::unreadable;
  const std::optional<double> balance_now =
      readable || (frozen && !reloaded) ? std::nullopt : read_house_balance(ctx);
  if (!readable && !frozen && !balance_now && !ctx.rehearsal) {
    // The house's balance was known before the placement and will say what the pair made once
    // the game is back: the pair stays out until then, and nothing new is placed meanwhile
    // (the balance's change stays the pair's alone).
    const double now = ctx.clock->now();
    auto run = ctx.run.lock();
    if (run->pending_balance_holds == 0) run->pending_balance_held_since = now;
    const double waited = now - run->pending_balance_held_since;
    if (run->pending_balance_before &&
        (run->pending_balance_holds < BALANCE_HOLD_CRASHES || waited < BALANCE_HOLD_S)) {
      run->pending_balance_holds += 1;
      held = true;
      console_print(
          "[" + ts +
          "]   ⚠️ página do jogo ilegível e saldo da casa também → o par espera o saldo (há " +
          std::to_string(static_cast<long long>(waited)) + "s); não aposta");
      return false;
    }
  }

  auto run = ctx.run.lock();
  run->pending_balance_holds = 0;
  run->pending_was_queued = false;
  run->pending_rode_later = false;
  run->pending_flying_holds = 0;
  run->pending_unwatched[0] = run->pending_unwatched[1] = false;
  StrategyEngine& eng = *run->engine;
  const double pnl_before = eng.daily_pnl;
  std::string outcome;
  if (readable) {
    if (!ctx.rehearsal) {  // a rehearsal's panels printed their lines as they were settled
      print_outcome(*o0, 0, result0);
      print_outcome(*o1, 1, result1);
    }
    outcome = book_outcomes(ctx, *run, *o0, *o1);
  } else if ((frozen || run->pending_balance_before) && !(run->pending_balance_before && balance_now)) {
    // Without the house balance nothing says what the frozen pair, or one whose balance has
    // stayed unreadable, made: it is given up rather than guessed.
    console_print("    ⚠️ par abandonado sem liquidação (saldo da casa ilegível) → não conta");
    eng.drop_pending();
  } else {
    outcome = book_unread(*run, value, balance_now);
  }
  run->pending_balance_before.reset();
  if (outcome.empty()) return apply_deferred(*run, ts);  // nothing was bet
  pnl_change = eng.daily_pnl - pnl_before;
  if (ctx.journal)
    ctx.journal->settlement(value, outcome, pnl_change, eng.daily_pnl, eng.round_idx, eng.cycles_completed,
                            pair_id);
  console_print("[" + ts + "] crash " + pad_left(fixed(value, 2), 6) + "x → " + pad_right(outcome, 10) +
                " round=" + std::to_string(eng.round_idx + 1) + " pnl=R$" + signed_fixed(eng.daily_pnl, 2) +
                "  [RESOLVED]");

  CfgState& cs = run->cfg_state;
  if (outcome == "reset") {
    cs.misses_consec = 0;
  } else if (outcome == "cycle_end") {
    cs.misses_consec += 1;
    maybe_trigger_cooldown(run->state, cs, *ctx.clock);
  }

  if (!apply_deferred(*run, ts)) return false;
  // A lost cycle never starts the next cycle on the same crash.
  return outcome != "cycle_end";
}

}  // namespace quorvane
