#include "crash_handler.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "backtest.h"
#include "balance_check.h"
#include "console_log.h"
#include "event_stream.h"
#include "gates.h"
#include "number_text.h"
#include "pair_settlement.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

constexpr size_t HISTORY_MAX = 30;
// How far a watcher's reading may pass the crash value of the flight it was taken in (the
// engine's own allowance for a cashed multiplier).
constexpr double MULT_READ_TOLERANCE = 0.1;
// The longest the page may go on showing a finished round's cash-out before its redraw.
constexpr auto REDRAW_WAIT = std::chrono::milliseconds(1500);
constexpr auto REDRAW_POLL = std::chrono::milliseconds(50);
// Crashes a pair is held for a cash-out still on screen before the page counts as frozen.
constexpr int FROZEN_HOLD_CRASHES = 2;
// A pair whose page could not be read waits for the house balance to come back (the game's
// frame is being loaded again, which takes some seconds and may take two tries) at least this
// many crashes and this long before it is given up.
constexpr int BALANCE_HOLD_CRASHES = 2;
constexpr double BALANCE_HOLD_S = 30.0;

GamePage& browser(RunContext& ctx) {
  if (!ctx.page) throw std::runtime_error("CDP não conectado");
  return *ctx.page;
}

bool is_true(const Json& rec, const std::string& key) {
  Json v = member_or_null(rec, key);
  return v.is_boolean() && v.get<bool>();
}

// The watcher's result record inside a peek record; an empty record when there is none.
Json watcher_result(const Json& peek) {
  Json r = member_or_null(peek, "result");
  return r.is_object() ? r : Json::object();
}

int jitter_bound(const Json& st, const char* key, int dflt) {
  Json v = member_or_null(st, key);
  return v.is_null() ? dflt : static_cast<int>(to_integer(v, key));
}

std::string panel_summary(const char* panel, double stake, const Json& target, const Json& r) {
  const Json mode = member_or_null(r, "mode_after");
  const Json method = member_or_null(r, "method");
  const bool cdp = method.is_string() && method.get<std::string>() == "cdp_insertText";
  return std::string(panel) + " R$" + fixed(stake, 2) + "@" + plain(target) + "× (" + plain_member(r, "ok") +
         " mode=" + (r.is_object() && r.contains("mode_after") ? plain(mode) : "?") +
         " jitter=" + plain_member(r, "jitter_ms") + "ms" + (cdp ? " [cdp]" : "") + ")";
}

void warn_failed_panel(const char* panel, const Json& r, std::vector<std::string>& lines) {
  if (is_true(r, "ok")) return;
  const bool has_msg = r.is_object() && r.contains("msg");
  lines.push_back(std::string("    ⚠️ ") + panel + ": " + (has_msg ? plain(r.at("msg")) : "?"));
}

void print_lines(std::vector<std::string>& lines) {
  for (const auto& l : lines) console_print(l);
  lines.clear();
}

bool left_in_auto(const Json& r) {
  Json mode = member_or_null(r, "mode_after");
  return mode.is_string() && mode.get<std::string>() == "auto-still";
}

// ---- journal records ----

std::string zgap_known(const Json& st) {
  const Json c = member_or_null(st, "_zgap_color");
  return c.is_string() ? c.get<std::string>() : "";
}

// The gate's record carries its own console lines about this crash (those that begin with the
// time stamp), without the stamp: "cap diário atingido (2/2) → desliga autoclick | ...".
void journal_gate(RunContext& ctx, const char* gate, const ConsoleTap& tap) {
  if (!ctx.journal) return;
  std::string reason;
  for (const auto& line : tap.lines()) {
    if (line.empty() || line[0] != '[') continue;
    const size_t close = line.find(']');
    if (close == std::string::npos) continue;
    const size_t from = line.find_first_not_of(' ', close + 1);
    if (from == std::string::npos) continue;
    reason += (reason.empty() ? "" : " | ") + line.substr(from);
  }
  ctx.journal->gate_held(gate, reason);
}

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

PanelPlacement panel_record(double stake, double target, const Json& r) {
  PanelPlacement p;
  p.stake = stake;
  p.target = target;
  const Json jitter = member_or_null(r, "jitter_ms");
  if (jitter.is_number()) p.jitter_ms = static_cast<int64_t>(jitter.get<double>());
  p.ok = is_true(r, "ok");
  const Json msg = member_or_null(r, "msg");
  if (!msg.is_null()) p.msg = plain(msg);
  const Json method = member_or_null(r, "method");
  if (!method.is_null()) p.method = plain(method);
  return p;
}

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
// that crashed at `value`: the value is in the list, but not first. A list that does not show
// the value yet (the page draws the crash a moment after the cloud tells it) or shows it first
// says nothing against the event.
bool page_shows_newer_round(const std::optional<std::vector<double>>& recent, double value) {
  if (!recent || recent->empty()) return false;
  auto same = [value](double v) { return std::llround(v * 100.0) == std::llround(value * 100.0); };
  if (same(recent->front())) return false;
  return std::any_of(recent->begin() + 1, recent->end(), same);
}

// The game's recent crashes as the page shows them; none when it cannot tell.
std::optional<std::vector<double>> read_recent_crashes(RunContext& ctx) {
  try {
    if (ctx.page) return ctx.page->read_recent_crashes();
  } catch (const std::exception&) {
    // An unreadable list tells nothing.
  }
  return std::nullopt;
}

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

// The panel's button offers to cancel: its bet waits for a round that has not flown yet. So
// does a bet its watcher has not seen yet whose jittered click is still to come.
bool waits_for_round(const Json& peek) {
  const Json bet = member_or_null(member_or_null(peek, "debug"), "bet");
  const Json click = member_or_null(peek, "click");
  if (bet.is_string() && bet.get<std::string>() == "armed" && !truthy(member_or_null(peek, "result")) &&
      click.is_string() && click.get<std::string>() == "scheduled")
    return true;
  const Json text = member_or_null(peek, "text");
  if (!text.is_string()) return false;
  std::string low = text.get<std::string>();
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  return low.find("cancelar") != std::string::npos;
}

// The panel's button offers the cash-out of a bet in flight.
bool shows_cashout(const Json& peek) {
  const Json text = member_or_null(peek, "text");
  if (!text.is_string()) return false;
  std::string low = text.get<std::string>();
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* w : {"cashout", "sacar", "saque", "retirar"})
    if (low.find(w) != std::string::npos) return true;
  return false;
}

bool watcher_clicked(const Json& peek) { return truthy(member_or_null(watcher_result(peek), "clicked")); }

// The last multiplier the watcher read in the flight its bet rode (its click's when it clicked).
std::optional<double> flight_mult(const Json& peek) {
  const Json result = watcher_result(peek);
  if (truthy(member_or_null(result, "clicked"))) {
    const Json m = member_or_null(result, "mult");
    if (m.is_number()) return m.get<double>();
  }
  const Json m = member_or_null(member_or_null(peek, "debug"), "flight_mult");
  if (m.is_number()) return m.get<double>();
  return std::nullopt;
}

enum class Ride { this_round, flying, flown_later };

// Whether the panel's bet rode the round that crashed at `value`. A bet still in flight rides a
// later round (the crash event came late) -- unless the page only has not redrawn the finished
// round yet, which it does within REDRAW_WAIT; a frozen cash-out is that, a rising one is a
// flight. A bet read at a multiplier past `value` flew in another round, and so did one whose
// flight ended short of a target that `value` reached. `peek` is refreshed.
Ride which_round(GamePage& page, int panel, Json& peek, double value) {
  const bool clicked_before = watcher_clicked(peek);
  const auto first = flight_mult(peek);
  const auto until = std::chrono::steady_clock::now() + REDRAW_WAIT;
  bool waited = false;
  while (shows_cashout(peek) && !watcher_clicked(peek)) {
    const auto m = flight_mult(peek);
    if (m && (*m > value + MULT_READ_TOLERANCE || (first && *m > *first))) return Ride::flying;
    if (std::chrono::steady_clock::now() >= until) return Ride::flying;
    std::this_thread::sleep_for(REDRAW_POLL);
    peek = page.peek_cashout_state(panel);
    waited = true;
  }
  if (waited && !clicked_before && watcher_clicked(peek)) return Ride::flying;  // it was live
  const auto m = flight_mult(peek);
  if (m && *m > value + MULT_READ_TOLERANCE) return Ride::flown_later;
  // The watcher saw its bet's flight end without reaching the target, and this round reached it:
  // that flight was another round's (one too short to watch ends as well).
  const Json debug = member_or_null(peek, "debug");
  const Json bet = member_or_null(debug, "bet"), target = member_or_null(debug, "target");
  if (!watcher_clicked(peek) && bet.is_string() && bet.get<std::string>() == "ended" && target.is_number() &&
      value >= target.get<double>())
    return Ride::flown_later;
  return Ride::this_round;
}

// The pair's bets ride a later round than the one that crashed: it waits for that round's
// crash. One in flight always waits (it cannot be withdrawn); one found only by its multiplier
// waits once. Returns true when the pair is held (no new pair on this crash).
bool hold_later_pair(RunContext& ctx, Ride r0, Ride r1, const std::string& ts) {
  const bool l0 = r0 != Ride::this_round, l1 = r1 != Ride::this_round;
  if (!l0 && !l1) return false;
  const bool flying = r0 == Ride::flying || r1 == Ride::flying;
  auto run = ctx.run.lock();
  if (!flying && run->pending_rode_later) return false;
  if (!flying) run->pending_rode_later = true;
  if (flying) run->pending_flying_holds += 1;
  const std::string which = std::string(l0 ? "P0" : "") + (l0 && l1 ? "+" : "") + (l1 ? "P1" : "");
  console_print("[" + ts + "]   aposta " + which +
                " voa numa rodada seguinte → liquida no crash dessa rodada; não aposta");
  return true;
}

// The pair's bets are still queued at this crash (the bets were clicked after take-off). The
// first time, the pair waits for the round it rides; the second time it is withdrawn in the
// page where it can be, and given up. Returns false: no new pair on this crash.
bool hold_queued_pair(RunContext& ctx, GamePage& page, bool q0, bool q1, const std::string& ts, bool& held) {
  const std::string which = std::string(q0 ? "P0" : "") + (q0 && q1 ? "+" : "") + (q1 ? "P1" : "");
  {
    auto run = ctx.run.lock();
    if (!run->pending_was_queued) {
      run->pending_was_queued = true;
      held = true;
      console_print("[" + ts + "]   aposta " + which +
                    " ainda na fila do jogo → liquida na rodada em que voar; não aposta");
      return false;
    }
  }
  std::string done;
  for (int i : {0, 1}) {
    if (!(i == 0 ? q0 : q1)) continue;
    bool ok = false;
    try {
      page.cancel_bet_click(i);  // a click still to come would queue it again
      ok = truthy(member_or_null(page.cancel_queued_bet(i), "ok"));
    } catch (const std::exception&) {
    }
    done += std::string(done.empty() ? "" : ", ") + "P" + std::to_string(i) +
            (ok ? " cancelada" : " não cancelada");
  }
  auto run = ctx.run.lock();
  run->engine->drop_pending();
  run->pending_was_queued = false;
  run->pending_rode_later = false;
  console_print("[" + ts + "]   aposta " + which + " ainda na fila após outra rodada → abandonada (" + done +
                "); não aposta");
  return false;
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
        PanelOutcome q0 = read0 ? read_outcome(now0, value) : PanelOutcome{};
        PanelOutcome q1 = read1 ? read_outcome(now1, value) : PanelOutcome{};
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
  } else {
    // A panel the page read but could not settle says why before the pair's line.
    for (const auto* o : {&o0, &o1})
      if (*o && (*o)->kind == PanelOutcome::Kind::unreadable && !(*o)->message.empty())
        console_print("    ⚠️ P" + std::to_string(o == &o0 ? 0 : 1) + ": " + (*o)->message);
    if ((frozen || run->pending_balance_before) && !(run->pending_balance_before && balance_now)) {
      // Without the house balance nothing says what the frozen pair, or one whose balance has
      // stayed unreadable, made: it is given up rather than guessed.
      console_print("    ⚠️ par abandonado sem liquidação (saldo da casa ilegível) → não conta");
      eng.drop_pending();
    } else {
      outcome = book_unread(*run, value, balance_now);
    }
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

struct Placement {
  PlacedPair pair;
  Json b1_target_text, b2_target_text;  // as the schedule row holds them
  int jmin, jmax;
  std::optional<double> balance_before;  // the house balance just before, when readable
  int64_t pair_id = 0;                   // the pair's own number in the run
};

Placement next_placement(RunShared& d) {
  const StrategyEngine& eng = *d.engine;
  Placement p;
  p.pair = eng.pair_due();
  const Json& row = eng.schedule.at(static_cast<size_t>(p.pair.row));
  p.b1_target_text = row.at("b1_target");
  p.b2_target_text = row.at("b2_target");
  p.jmin = jitter_bound(d.state, "_jitter_min", 400);
  p.jmax = jitter_bound(d.state, "_jitter_max", 1200);
  return p;
}

// Calls off the panel's scheduled bet click: the state the page gives ("cancelled" or "skipped"
// when the click will not happen), or the failure.
std::string call_off_click(GamePage& page, int panel) {
  try {
    const Json st = member_or_null(page.cancel_bet_click(panel), "state");
    return st.is_string() ? st.get<std::string>() : plain(st);
  } catch (const std::exception& e) {
    return std::string("erro: ") + e.what();
  }
}

bool called_off(const std::string& state) { return state == "cancelled" || state == "skipped"; }

// One panel placed its bet and the other did not: calls off the placed panel's click.
// Returns true when the bet went (or may have gone) to the game and must be booked on its
// own; false when it was called off.
bool book_alone(GamePage& page, int placed) {
  const std::string panel = "P" + std::to_string(placed);
  const std::string state = call_off_click(page, placed);
  if (called_off(state)) {
    console_print("    aposta de " + panel + " cancelada (o outro painel falhou)");
    return false;
  }
  console_print("    ⚠️ aposta de " + panel + " não pôde ser cancelada (" + state +
                ") → registrada sozinha, com saque armado");
  return true;
}

// Whether an arming record says the watcher is on.
bool armed_ok(const std::vector<Json>& recs, size_t i) {
  return i < recs.size() && is_true(recs[i], "armed");
}

// A panel whose watcher did not arm: calls off its click. True when the click will not happen.
bool call_off_unarmed(GamePage& page, int panel) {
  if (!called_off(call_off_click(page, panel))) return false;
  console_print("    ⚠️ saque de P" + std::to_string(panel) + " não armado → aposta cancelada");
  return true;
}

// Arms the watchers of the pair's placed panels. A panel that cannot be watched is called off
// (`pair` loses it) or armed a second time; one that stays unwatched is marked in `unwatched`.
// Its lines join the placement's in `said`.
void arm_pair(GamePage& b, PlacedPair& pair, const Placement& p, bool unwatched[2],
              std::vector<std::string>& said) {
  std::vector<CashoutArm> arms;
  if (pair.p0_placed) arms.push_back({0, pair.t1, pair.s1});
  if (pair.p1_placed) arms.push_back({1, pair.t2, pair.s2});
  std::vector<Json> recs;
  try {
    recs = b.arm_cashouts(arms);
  } catch (const std::exception& e) {
    said.push_back(std::string("    ⚠️ saque não armado: ") + e.what());
  }
  std::string armed;
  for (size_t i = 0; i < arms.size(); ++i) {
    const int panel = arms[i].panel_idx;
    bool on = armed_ok(recs, i);
    if (!on) {
      if (call_off_unarmed(b, panel)) {
        (panel == 0 ? pair.s1 : pair.s2) = 0.0;
        (panel == 0 ? pair.p0_placed : pair.p1_placed) = false;
        continue;
      }
      try {
        on = is_true(b.arm_cashout(panel, arms[i].target, arms[i].stake, 0, 0), "armed");
      } catch (const std::exception&) {
      }
      if (!on) {
        unwatched[panel] = true;
        said.push_back("    ⚠️ saque de P" + std::to_string(panel) +
                       " não armado e o clique já foi → liquida pelo saldo da casa ou pelo crash");
      }
    }
    const std::string what =
        "P" + std::to_string(panel) + "@" + plain(panel == 0 ? p.b1_target_text : p.b2_target_text) + "×";
    armed += (armed.empty() ? "" : " | ") + what;
  }
  if (!armed.empty()) said.push_back("    armed " + armed + " (sem jitter no saque)");
}

// A rehearsal's pair: booked as placed, with nothing sent to the game.
void place_virtual_pair(RunContext& ctx, const Placement& p) {
  const PlacedPair& pair = p.pair;
  console_print("  → P0 R$" + fixed(pair.s1, 2) + "@" + plain(p.b1_target_text) + "× | P1 R$" +
                fixed(pair.s2, 2) + "@" + plain(p.b2_target_text) + "× (ensaio)");
  if (ctx.journal) {
    auto virtual_panel = [](double stake, double target) {
      PanelPlacement v;
      v.stake = stake;
      v.target = target;
      v.ok = true;
      v.method = "ensaio";
      return v;
    };
    ctx.journal->placement(pair.row, pair.unit, virtual_panel(pair.s1, pair.t1),
                           virtual_panel(pair.s2, pair.t2), p.pair_id);
  }
  auto run = ctx.run.lock();
  run->engine->mark_bet_placed(pair);
  run->pending_pair_id = p.pair_id;
  run->pending_was_queued = false;
  run->pending_rode_later = false;
  run->cfg_state.daily_bets_today += 1;
  run->cfg_state.observe_seen = 0;
}

void place_pair(RunContext& ctx, Placement p, std::chrono::steady_clock::time_point received) {
  PlacedPair& pair = p.pair;
  if (ctx.rehearsal) return place_virtual_pair(ctx, p);
  // The placement's lines are printed once the watchers are armed (or nothing will be).
  std::vector<std::string> said;
  try {
    GamePage& b = browser(ctx);
    const Json r1 = b.set_panel(0, pair.s1, pair.t1, ctx.house_cfg, p.jmin, p.jmax);
    Json r2;
    bool raised2 = false;
    try {
      r2 = b.set_panel(1, pair.s2, pair.t2, ctx.house_cfg, p.jmin, p.jmax);
    } catch (const std::exception& e) {
      if (!is_true(r1, "ok")) throw;
      said.push_back(std::string("  → click failed: ") + e.what());
      raised2 = true;
    }
    if (!raised2) {
      said.push_back("  → " + panel_summary("P0", pair.s1, p.b1_target_text, r1) + " | " +
                     panel_summary("P1", pair.s2, p.b2_target_text, r2));
      warn_failed_panel("P0", r1, said);
      warn_failed_panel("P1", r2, said);
      if (left_in_auto(r1) || left_in_auto(r2)) {
        said.push_back(
            "    ⚠️ algum painel ficou em Automático — Spribe pode sacar em valor antigo. Próxima "
            "rodada tenta de novo.");
      }
    }
    if (ctx.journal)
      ctx.journal->placement(pair.row, pair.unit, panel_record(pair.s1, pair.t1, r1),
                             panel_record(pair.s2, pair.t2, r2), p.pair_id);
    const bool ok1 = is_true(r1, "ok");
    const bool ok2 = !raised2 && is_true(r2, "ok");
    if (!ok1 || !ok2) {
      print_lines(said);
      // All or nothing: a lone bet is called off; one that cannot be is booked and watched.
      if (ok1 == ok2 || !book_alone(b, ok1 ? 0 : 1)) {
        console_print("    bet NÃO marcado como pending (algum painel falhou)");
        return;
      }
      if (ok1) {
        pair.s2 = 0.0;
        pair.p1_placed = false;
      } else {
        pair.s1 = 0.0;
        pair.p0_placed = false;
      }
    }
    bool unwatched[2] = {false, false};
    arm_pair(b, pair, p, unwatched, said);
    print_lines(said);
    if (!pair.p0_placed && !pair.p1_placed) {
      console_print("    bet NÃO marcado como pending (algum painel falhou)");
      return;
    }
    {
      auto run = ctx.run.lock();
      run->engine->mark_bet_placed(pair);
      run->pending_was_queued = false;
      run->pending_rode_later = false;
      run->pending_unwatched[0] = unwatched[0];
      run->pending_unwatched[1] = unwatched[1];
      run->pending_balance_before = p.balance_before;
      run->pending_pair_id = p.pair_id;
      run->pending_flying_holds = 0;
      run->pending_balance_holds = 0;
      run->cfg_state.daily_bets_today += 1;
      run->cfg_state.observe_seen = 0;
    }
    if (ctx.journal)
      ctx.journal->latency(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - received).count());
  } catch (const std::exception& e) {
    print_lines(said);
    console_print(std::string("  → click failed: ") + e.what());
  }
}

}  // namespace

double parse_crash_value(const std::string& payload) {
  const Json data = Json::parse(payload);
  if (!data.is_object()) throw std::runtime_error("evento crash sem objeto: " + payload);
  auto it = data.find("value");
  if (it == data.end()) return 0.0;
  if (!it->is_number()) throw std::runtime_error("evento crash com value inválido: " + to_json_text(*it));
  return it->get<double>();
}

void handle_crash(RunContext& ctx, double value, bool fresh) {
  const auto received = std::chrono::steady_clock::now();
  std::string ts;
  bool pending = false, off = false;
  {
    auto run = ctx.run.lock();
    const Json& st = run->state;
    if (ctx.journal) ctx.journal->crash(value, std::nullopt, zgap_known(st));
    const Json paused = member_or_null(st, "paused_reason");
    const bool is_paused = !paused.is_null() && !(paused.is_string() && paused.get<std::string>().empty());
    // Switched off or paused: a pending pair is still settled (bookkeeping), nothing else.
    off = !flag_set(st, "enabled") || is_paused;
    if (!run->engine || (off && !run->engine->bet_pending)) return;

    ts = ctx.clock->format("%H:%M:%S");
    if (!off) {
      auto& history = run->cfg_state.history_recent;
      history.push_back(value);
      while (history.size() > HISTORY_MAX) history.pop_front();
      update_zgap_streak(st, run->cfg_state);
    }
    pending = run->engine->bet_pending;
    if (!pending && !apply_deferred(*run, ts)) return;
  }

  // Before any page work: attach to the game's frame if it has appeared since. Without it a
  // pending pair is still settled (its watchers cannot be read: by the crash value), but no new
  // pair is placed on a page that is not the game.
  const bool game_at_hand = !ctx.page || ctx.page->ensure_game_frame();

  if (pending) {
    double pnl_change = 0.0;
    bool held = false;
    const bool go_on = resolve_pending(ctx, value, ts, pnl_change, held);
    // The house balance is compared once the pair's stakes are back in its books (a
    // rehearsal's never left them).
    if (!held && !ctx.rehearsal) check_house_balance(ctx, pnl_change);
    if (!go_on || off) return;
  }
  if (!game_at_hand) {
    if (ctx.journal) ctx.journal->gate_held("no_game", "aguardando o jogo");
    return;
  }

  // The stream may hand over a late event on its own (the cloud or the machine stood still): the
  // game's list of recent crashes tells when a newer round has crashed since.
  const bool behind_game = fresh && page_shows_newer_round(read_recent_crashes(ctx), value);

  std::optional<ConsoleTap> tap(std::in_place);  // what a gate prints goes into its record too
  {
    auto run = ctx.run.lock();
    if (!fresh) {
      console_print("[" + ts + "]   evento de crash atrasado (outro mais novo já chegou) → não aposta");
      return journal_gate(ctx, "stale_event", *tap);
    }
    if (behind_game) {
      console_print("[" + ts +
                    "]   evento de crash atrasado (o jogo já mostra uma rodada mais nova) → não aposta");
      return journal_gate(ctx, "stale_event", *tap);
    }
    if (!cloud_reachable_gate(*run, ts)) return journal_gate(ctx, "cloud_unreachable", *tap);
    if (run->engine_mismatch) {
      console_print("[" + ts + "]   engine não segue a cloud (" + *run->engine_mismatch + ") → não aposta");
      return journal_gate(ctx, "engine_mismatch", *tap);
    }
    if (!cooldown_gate(*run, value, ts, *ctx.clock)) return journal_gate(ctx, "cooldown", *tap);
    if (!op_window_gate(run->state, ts, *ctx.clock)) return journal_gate(ctx, "op_window", *tap);
  }
  if (!daily_cap_gate(ctx, ts)) return journal_gate(ctx, "daily_cap", *tap);
  if (!zgap_gate(ctx, ts)) return journal_gate(ctx, "zgap", *tap);

  Placement p;
  {
    auto run = ctx.run.lock();
    if (!observe_tail_gate(run->state, run->cfg_state, value, ts))
      return journal_gate(ctx, "observe_tail", *tap);
    p = next_placement(*run);
  }
  if (!ctx.rehearsal) p.balance_before = read_house_balance(ctx);
  RefusalGate gate;
  {
    auto run = ctx.run.lock();
    gate = refusal_gate(*run, p.pair.s1 + p.pair.s2, p.balance_before, ts);
    run->placing = gate != RefusalGate::held;  // the poll holds rebuilds and new sessions until it is booked
    if (run->placing) p.pair_id = ++run->pairs_numbered;
  }
  if (gate == RefusalGate::held) return journal_gate(ctx, "refused", *tap);
  // The rise the operator was waiting for is the player's top-up, not a bet's result.
  if (gate == RefusalGate::covered) ctx.balance_check.rebase(*p.balance_before);
  tap.reset();
  place_pair(ctx, p, received);
  ctx.run.lock()->placing = false;
}

namespace {

// Thrown out of the stream's reader to open it again at once.
struct StreamRebuild : std::exception {
  const char* what() const noexcept override { return "stall"; }
};

// The crash events of one read, oldest first: all are settled and counted in order, only
// the newest may lead to a pair, and none when the process stood still before the read.
void handle_read_together(RunContext& ctx, const std::vector<std::string>& payloads, bool stalled) {
  for (size_t i = 0; i < payloads.size(); ++i) {
    try {
      handle_crash(ctx, parse_crash_value(payloads[i]), !stalled && i + 1 == payloads.size());
    } catch (const std::exception& e) {
      console_print(std::string("[sse parse] ") + e.what());
    }
  }
}

}  // namespace

void sse_loop(std::shared_ptr<RunContext> ctx) {
  const std::string url = ctx->cloud().stream_url();
  int ended_in_a_row = 0;  // server-ended streams that brought no event
  while (!ctx->stop->is_set()) {
    CrashStreamParser parser;
    const uint64_t stalls_before = ctx->stall_watch.stalls();
    std::vector<std::string> read_together;  // crash payloads of one read, oldest first
    auto on_line = [&](const std::string& line, bool more) {
      const auto payload = parser.feed(line);
      if (payload) {
        ended_in_a_row = 0;
        read_together.push_back(*payload);
      }
      if (more) return;
      const bool stalled = ctx->stall_watch.check_now() || ctx->stall_watch.stalls() != stalls_before;
      handle_read_together(*ctx, read_together, stalled);
      read_together.clear();
      if (stalled) throw StreamRebuild();
    };
    try {
      if (read_event_stream(url, *ctx->stop, on_line, SSE_IDLE_TIMEOUT) == StreamEnd::Stopped) break;
      if (wait_before_reopening(*ctx, ended_in_a_row++)) break;
    } catch (const StreamRebuild&) {
      // The events read so far are handled; what the dead connections may still hold is not
      // worth waiting 60 s for.
      if (ctx->page) ctx->page->reattach_later();
      if (ctx->journal) ctx->journal->event("stream_reconnect", "parado");
    } catch (const std::exception& e) {
      console_print(std::string("[sse] reconectando em 5s (") + e.what() + ")");
      if (ctx->journal) ctx->journal->event("stream_reconnect", e.what());
      std::this_thread::sleep_for(std::chrono::duration<double>(SSE_RECONNECT_DELAY));
    }
  }
}

}  // namespace quorvane
