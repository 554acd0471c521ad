/*
 * Drives the betting run from crash events: the stream loop parses each payload and passes the
 * value to handle_crash, which settles the pair still out, asks the gates and places the next
 * pair. The run state is locked in short spans and released around the page calls for reading and
 * betting, so other threads can change it between steps. The `placing` flag covers the gap between
 * choosing a pair and booking it. A failure on one event is printed and the stream goes on.
 */
#include "crash_handler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "console_log.h"
#include "event_stream.h"
#include "gates.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

constexpr size_t HISTORY_MAX = 30;

// Both callers call this inside a try block, so a missing page ends as a printed line there.
GamePage& browser(RunContext& ctx) {
  if (!ctx.page) throw std::runtime_error("CDP não conectado");
  return *ctx.page;
}

// Only a JSON true passes; a number or a string such as "true" does not.
bool is_true(const Json& rec, const std::string& key) {
  Json v = member_or_null(rec, key);
  return v.is_boolean() && v.get<bool>();
}

// The watcher's result record inside a peek record; an empty record when there is none.
Json watcher_result(const Json& peek) {
  Json r = member_or_null(peek, "result");
  return r.is_object() ? r : Json::object();
}

// Reads one watcher's result: prints its line and gives the multiplier it cashed at.
std::optional<double> cashed_at(const Json& result, const char* panel) {
  // A click takes precedence over a time-out. Without a click the result is null, and that null
  // reaches process_crash as the panel's multiplier.
  if (truthy(member_or_null(result, "clicked"))) {
    const double mult = to_number(member_or_null(result, "mult"), "mult");
    console_print(std::string("    [") + panel + " cashout] clicked @ " + fixed(mult, 2) +
                  "× (target=" + plain_member(result, "target") + ")");
    return mult;
  }
  if (truthy(member_or_null(result, "timeout"))) {
    const Json debug = member_or_null(result, "debug");
    console_print(std::string("    [") + panel + " cashout] TIMEOUT — last_mult=" +
                  plain_member(debug, "last_mult") + " ticks=" + plain_member(debug, "ticks"));
  }
  return std::nullopt;
}

// The default stands in only for a null or missing entry; a stored 0 is kept.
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

void warn_failed_panel(const char* panel, const Json& r) {
  if (is_true(r, "ok")) return;
  const bool has_msg = r.is_object() && r.contains("msg");
  console_print(std::string("    ⚠️ ") + panel + ": " + (has_msg ? plain(r.at("msg")) : "?"));
}

bool left_in_auto(const Json& r) {
  Json mode = member_or_null(r, "mode_after");
  return mode.is_string() && mode.get<std::string>() == "auto-still";
}

// After a settlement, the changes the state poll held back while the pair was out: a
// rebuild, then a new session. Returns false when the handler stops on this crash.
bool apply_deferred(RunShared& d, const std::string& ts) {
  if (d.deferred_rebuild) {
    // Copied first, because rebuild_engine is handed the same object that holds it. The session
    // flag is also read before that call, and on this path the rebuild takes the place of
    // reset_engine. A rebuild without a new session returns true, so the same crash may still lead
    // to a bet.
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

// Settles the pending pair. Returns false when the handler stops on this crash.
bool resolve_pending(RunContext& ctx, double value, const std::string& ts) {
  // After a lone bet only the panel that holds it is read. The other peek stays null, which
  // watcher_result turns into an empty record and cashed_at into no multiplier.
  bool read0 = true, read1 = true;
  {
    auto run = ctx.run.lock();
    const auto& pair = run->engine->pending_pair;
    if (pair) {
      read0 = pair->p0_placed;
      read1 = pair->p1_placed;
    }
  }
  std::optional<double> p0, p1;
  try {
    GamePage& b = browser(ctx);
    const Json peek0 = read0 ? b.peek_cashout_state(0) : Json();
    const Json peek1 = read1 ? b.peek_cashout_state(1) : Json();
    // Both reads come first; a failure of either leaves both multipliers null.
    auto q0 = cashed_at(watcher_result(peek0), "P0");
    auto q1 = cashed_at(watcher_result(peek1), "P1");
    p0 = q0;
    p1 = q1;
  } catch (const std::exception& e) {
    // A failed read does not stop the settlement: process_crash below still runs, with both
    // multipliers null.
    console_print(std::string("    [cashout peek err] ") + e.what());
  }

  auto run = ctx.run.lock();
  StrategyEngine& eng = *run->engine;
  const std::string outcome = eng.process_crash(value, p0, p1);
  console_print("[" + ts + "] crash " + pad_left(fixed(value, 2), 6) + "x → " + pad_right(outcome, 10) +
                " round=" + std::to_string(eng.round_idx + 1) + " pnl=R$" + signed_fixed(eng.daily_pnl, 2) +
                "  [RESOLVED]");

  CfgState& cs = run->cfg_state;
  // Other outcomes leave the streak of lost cycles as it is. The cooldown check comes after the
  // increment, so it counts the cycle just lost.
  if (outcome == "reset") {
    cs.misses_consec = 0;
  } else if (outcome == "cycle_end") {
    cs.misses_consec += 1;
    maybe_trigger_cooldown(run->state, cs, *ctx.clock);
  }

  // Comes after process_crash, so the old pair is settled on the current engine before a rebuild
  // or reset takes effect.
  if (!apply_deferred(*run, ts)) return false;
  // A lost cycle never starts the next cycle on the same crash.
  return outcome != "cycle_end";
}

// All that place_pair needs from the run state, copied under the lock so that the slow page work
// can go on without it.
struct Placement {
  PlacedPair pair;
  Json b1_target_text, b2_target_text;  // as the schedule row holds them
  int jmin, jmax;
};

Placement next_placement(RunShared& d) {
  const StrategyEngine& eng = *d.engine;
  Placement p;
  p.pair = eng.pair_due();
  // Throws when the row is outside the schedule. handle_crash sets `placing` only after this
  // returns, so such a failure does not leave the flag on.
  const Json& row = eng.schedule.at(static_cast<size_t>(p.pair.row));
  p.b1_target_text = row.at("b1_target");
  p.b2_target_text = row.at("b2_target");
  p.jmin = jitter_bound(d.state, "_jitter_min", 400);
  p.jmax = jitter_bound(d.state, "_jitter_max", 1200);
  return p;
}

// One panel placed its bet and the other did not: calls off the placed panel's click.
// Returns true when the bet went (or may have gone) to the game and must be booked on its
// own; false when it was called off.
bool book_alone(GamePage& page, int placed) {
  const std::string panel = "P" + std::to_string(placed);
  std::string state;
  // Only the state "cancelled" counts as called off. Any other answer, or an exception from the
  // page, is treated as a bet that may be in the game, since an unbooked live bet would go
  // unsettled.
  try {
    const Json st = member_or_null(page.cancel_bet_click(placed), "state");
    state = st.is_string() ? st.get<std::string>() : plain(st);
  } catch (const std::exception& e) {
    state = std::string("erro: ") + e.what();
  }
  if (state == "cancelled") {
    console_print("    aposta de " + panel + " cancelada (o outro painel falhou)");
    return false;
  }
  console_print("    ⚠️ aposta de " + panel + " não pôde ser cancelada (" + state +
                ") → registrada sozinha, com saque armado");
  return true;
}

// Called without the run lock, which it takes only to book. Standard exceptions end here as a
// printed line, so handle_crash gets to clear `placing` afterwards.
void place_pair(RunContext& ctx, Placement p) {
  PlacedPair& pair = p.pair;
  try {
    GamePage& b = browser(ctx);
    const Json r1 = b.set_panel(0, pair.s1, pair.t1, ctx.house_cfg, p.jmin, p.jmax);
    Json r2;
    bool raised2 = false;
    try {
      r2 = b.set_panel(1, pair.s2, pair.t2, ctx.house_cfg, p.jmin, p.jmax);
    } catch (const std::exception& e) {
      // With P0 not placed there is nothing to call off, so the outer handler reports the failure.
      // With P0 placed the code must go on, to cancel or book that bet.
      if (!is_true(r1, "ok")) throw;
      console_print(std::string("  → click failed: ") + e.what());
      raised2 = true;
    }
    // Skipped after an exception from the second panel, because r2 is then still null and has
    // nothing to show.
    if (!raised2) {
      console_print("  → " + panel_summary("P0", pair.s1, p.b1_target_text, r1) + " | " +
                    panel_summary("P1", pair.s2, p.b2_target_text, r2));
      warn_failed_panel("P0", r1);
      warn_failed_panel("P1", r2);
      if (left_in_auto(r1) || left_in_auto(r2)) {
        console_print(
            "    ⚠️ algum painel ficou em Automático — Spribe pode sacar em valor antigo. Próxima "
            "rodada tenta de novo.");
      }
    }
    const bool ok1 = is_true(r1, "ok");
    const bool ok2 = !raised2 && is_true(r2, "ok");
    if (!ok1 || !ok2) {
      // All or nothing: a lone bet is called off; one that cannot be is booked and watched.
      if (ok1 == ok2 || !book_alone(b, ok1 ? 0 : 1)) {
        console_print("    bet NÃO marcado como pending (algum painel falhou)");
        return;
      }
      // The failed panel gets a zero stake and is marked as not placed. If P1 failed and P0 could
      // not be cancelled, s2 becomes 0, only P0 is armed below, and the next resolve_pending reads
      // panel 0 alone.
      if (ok1) {
        pair.s2 = 0.0;
        pair.p1_placed = false;
      } else {
        pair.s1 = 0.0;
        pair.p0_placed = false;
      }
    }
    {
      // Booked before the cashouts are armed: if arming throws, the bet is already pending and the
      // next crash settles it. A lone bet adds one to the daily count, just as a full pair does.
      auto run = ctx.run.lock();
      run->engine->mark_bet_placed(pair);
      run->cfg_state.daily_bets_today += 1;
      run->cfg_state.observe_seen = 0;
    }
    if (pair.p0_placed) b.arm_cashout(0, pair.t1, pair.s1, 0, 0);
    if (pair.p1_placed) b.arm_cashout(1, pair.t2, pair.s2, 0, 0);
    std::string armed;
    if (pair.p0_placed) armed = "P0@" + plain(p.b1_target_text) + "×";
    if (pair.p1_placed) armed += (armed.empty() ? "P1@" : " | P1@") + plain(p.b2_target_text) + "×";
    console_print("    armed " + armed + " (sem jitter no saque)");
  } catch (const std::exception& e) {
    console_print(std::string("  → click failed: ") + e.what());
  }
}

}  // namespace

// A missing "value" gives 0.0, while a value that is not a number throws. sse_loop prints such
// errors and drops the event.
double parse_crash_value(const std::string& payload) {
  const Json data = Json::parse(payload);
  if (!data.is_object()) throw std::runtime_error("evento crash sem objeto: " + payload);
  auto it = data.find("value");
  if (it == data.end()) return 0.0;
  if (!it->is_number()) throw std::runtime_error("evento crash com value inválido: " + to_json_text(*it));
  return it->get<double>();
}

// Works in a fixed order: record the crash, settle the old pair, ask the gates, place the new
// pair. Each step may end the handling of this crash.
void handle_crash(RunContext& ctx, double value) {
  std::string ts;
  bool pending = false;
  {
    auto run = ctx.run.lock();
    const Json& st = run->state;
    const Json paused = member_or_null(st, "paused_reason");
    // A null or empty reason means not paused; any other value, whatever its type, counts as a
    // pause.
    const bool is_paused = !paused.is_null() && !(paused.is_string() && paused.get<std::string>().empty());
    // Leaves before the history is touched, so crashes seen while disabled, paused or without an
    // engine are not recorded.
    if (!run->engine || !flag_set(st, "enabled") || is_paused) return;

    ts = ctx.clock->format("%H:%M:%S");
    auto& history = run->cfg_state.history_recent;
    history.push_back(value);
    while (history.size() > HISTORY_MAX) history.pop_front();
    // Runs after the push, so the history it is given already includes this crash.
    update_zgap_streak(st, run->cfg_state);
    pending = run->engine->bet_pending;
    // With a pair still out, the held-back changes wait for resolve_pending, which applies them
    // once the pair is settled.
    if (!pending && !apply_deferred(*run, ts)) return;
  }

  // Before any page work: attach to the game's frame if it has appeared since.
  if (ctx.page) ctx.page->ensure_game_frame();

  if (pending && !resolve_pending(ctx, value, ts)) return;

  {
    auto run = ctx.run.lock();
    // Checked only after the settlement, so a mismatch blocks new bets but not the booking of an
    // old one.
    if (run->engine_mismatch) {
      console_print("[" + ts + "]   engine não segue a cloud (" + *run->engine_mismatch + ") → não aposta");
      return;
    }
    if (!cooldown_gate(*run, value, ts, *ctx.clock)) return;
    if (!op_window_gate(run->state, ts, *ctx.clock)) return;
  }
  if (!daily_cap_gate(ctx, ts)) return;
  if (!zgap_gate(ctx, ts)) return;

  Placement p;
  {
    auto run = ctx.run.lock();
    // The gate, the choice of the pair and the setting of `placing` share one lock, so the poll
    // cannot swap the engine between them.
    if (!observe_tail_gate(run->state, run->cfg_state, value, ts)) return;
    p = next_placement(*run);
    run->placing = true;  // the poll holds rebuilds and new sessions until it is booked
  }
  place_pair(ctx, p);
  ctx.run.lock()->placing = false;
}

void sse_loop(std::shared_ptr<RunContext> ctx) {
  const std::string url = ctx->cloud().stream_url();
  while (!ctx->stop->is_set()) {
    // A new parser for each connection, so an event name left over from a broken stream cannot
    // attach to the first data line of the next one.
    CrashStreamParser parser;
    auto on_line = [&](const std::string& line) {
      const auto payload = parser.feed(line);
      if (!payload) return;
      // Caught per event: an exception leaving this callback would end the connection and force a
      // reconnect.
      try {
        handle_crash(*ctx, parse_crash_value(*payload));
      } catch (const std::exception& e) {
        console_print(std::string("[sse parse] ") + e.what());
      }
    };
    try {
      if (read_event_stream(url, *ctx->stop, on_line, SSE_IDLE_TIMEOUT) == StreamEnd::Stopped) break;
    } catch (const std::exception& e) {
      console_print(std::string("[sse] reconectando em 5s (") + e.what() + ")");
      std::this_thread::sleep_for(std::chrono::duration<double>(SSE_RECONNECT_DELAY));
    }
  }
}

}  // namespace quorvane
