#include "crash_handler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "console_log.h"
#include "gates.h"
#include "pair_placement.h"
#include "pair_resolution.h"
#include "pair_settlement.h"
#include "state_values.h"

namespace quorvane {

namespace {

constexpr size_t HISTORY_MAX = 30;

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

}  // namespace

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

}  // namespace quorvane
