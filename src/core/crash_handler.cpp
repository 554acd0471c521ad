#include "crash_handler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "brave_controller.h"
#include "console_log.h"
#include "event_stream.h"
#include "gates.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

constexpr size_t HISTORY_MAX = 30;

BraveController& browser(RunContext& ctx) {
  if (!ctx.brave) throw std::runtime_error("CDP não conectado");
  return *ctx.brave;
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

// Reads one watcher's result: prints its line and gives the multiplier it cashed at.
std::optional<double> cashed_at(const Json& result, const char* panel) {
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

// Settles the pending pair. Returns false when the handler stops on this crash.
bool resolve_pending(RunContext& ctx, double value, const std::string& ts) {
  std::optional<double> p0, p1;
  try {
    BraveController& b = browser(ctx);
    const Json peek0 = b.peek_cashout_state(0);
    const Json peek1 = b.peek_cashout_state(1);
    // Both reads come first; a failure of either leaves both multipliers null.
    auto q0 = cashed_at(watcher_result(peek0), "P0");
    auto q1 = cashed_at(watcher_result(peek1), "P1");
    p0 = q0;
    p1 = q1;
  } catch (const std::exception& e) {
    console_print(std::string("    [cashout peek err] ") + e.what());
  }

  auto run = ctx.run.lock();
  StrategyEngine& eng = *run->engine;
  const std::string outcome = eng.process_crash(value, p0, p1);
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

  if (flag_set(run->state, "_session_reset_pending")) {
    eng.reset();
    run->state["_session_reset_pending"] = false;
    console_print("[" + ts +
                  "] [engine] nova sessão aplicada após resolução da rodada anterior → reset local");
    return false;
  }
  // A lost cycle never starts the next cycle on the same crash.
  return outcome != "cycle_end";
}

struct Placement {
  double b1_stake, b2_stake;
  double b1_target, b2_target;
  Json b1_target_text, b2_target_text;  // as the schedule row holds them
  int jmin, jmax;
};

Placement next_placement(RunShared& d) {
  const StrategyEngine& eng = *d.engine;
  auto [s1, t1, s2, t2] = eng.current_panels();
  const long long last = static_cast<long long>(eng.schedule.size()) - 1;
  const Json& row = eng.schedule.at(static_cast<size_t>(std::max(0LL, std::min(eng.round_idx, last))));
  return Placement{s1,
                   s2,
                   t1,
                   t2,
                   row.at("b1_target"),
                   row.at("b2_target"),
                   jitter_bound(d.state, "_jitter_min", 400),
                   jitter_bound(d.state, "_jitter_max", 1200)};
}

void place_pair(RunContext& ctx, const Placement& p) {
  try {
    BraveController& b = browser(ctx);
    const Json r1 = b.set_panel(0, p.b1_stake, p.b1_target, ctx.house_cfg, p.jmin, p.jmax);
    const Json r2 = b.set_panel(1, p.b2_stake, p.b2_target, ctx.house_cfg, p.jmin, p.jmax);
    console_print("  → " + panel_summary("P0", p.b1_stake, p.b1_target_text, r1) + " | " +
                  panel_summary("P1", p.b2_stake, p.b2_target_text, r2));
    warn_failed_panel("P0", r1);
    warn_failed_panel("P1", r2);
    if (left_in_auto(r1) || left_in_auto(r2)) {
      console_print(
          "    ⚠️ algum painel ficou em Automático — Spribe pode sacar em valor antigo. Próxima "
          "rodada "
          "tenta de "
          "novo.");
    }
    if (!is_true(r1, "ok") || !is_true(r2, "ok")) {
      console_print("    bet NÃO marcado como pending (algum painel falhou)");
      return;
    }
    {
      auto run = ctx.run.lock();
      run->engine->mark_bet_placed();
      run->cfg_state.daily_bets_today += 1;
      run->cfg_state.observe_seen = 0;
    }
    b.arm_cashout(0, p.b1_target, p.b1_stake, 0, 0);
    b.arm_cashout(1, p.b2_target, p.b2_stake, 0, 0);
    console_print("    armed P0@" + plain(p.b1_target_text) + "× | P1@" + plain(p.b2_target_text) +
                  "× (sem jitter no saque)");
  } catch (const std::exception& e) {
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

void handle_crash(RunContext& ctx, double value) {
  std::string ts;
  bool pending = false;
  {
    auto run = ctx.run.lock();
    const Json& st = run->state;
    const Json paused = member_or_null(st, "paused_reason");
    const bool is_paused = !paused.is_null() && !(paused.is_string() && paused.get<std::string>().empty());
    if (!run->engine || !flag_set(st, "enabled") || is_paused) return;

    ts = ctx.clock->format("%H:%M:%S");
    auto& history = run->cfg_state.history_recent;
    history.push_back(value);
    while (history.size() > HISTORY_MAX) history.pop_front();
    update_zgap_streak(st, run->cfg_state);
    pending = run->engine->bet_pending;
  }

  // Before any page work: attach to the game's frame if it has appeared since.
  if (ctx.brave) ctx.brave->ensure_game_frame();

  if (pending && !resolve_pending(ctx, value, ts)) return;

  {
    auto run = ctx.run.lock();
    if (!cooldown_gate(*run, value, ts, *ctx.clock)) return;
    if (!op_window_gate(run->state, ts, *ctx.clock)) return;
  }
  if (!daily_cap_gate(ctx, ts)) return;
  if (!zgap_gate(ctx, ts)) return;

  Placement p;
  {
    auto run = ctx.run.lock();
    if (!observe_tail_gate(run->state, run->cfg_state, value, ts)) return;
    p = next_placement(*run);
  }
  place_pair(ctx, p);
}

void sse_loop(std::shared_ptr<RunContext> ctx) {
  const std::string url = ctx->cloud().stream_url();
  while (!ctx->stop->is_set()) {
    CrashStreamParser parser;
    auto on_line = [&](const std::string& line) {
      const auto payload = parser.feed(line);
      if (!payload) return;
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
