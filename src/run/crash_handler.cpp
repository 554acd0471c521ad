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
#include "pair_settling.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

constexpr size_t HISTORY_MAX = 30;
// Failed placements in a row on a page without what betting needs that hold new pairs.
constexpr int PAGE_MISSES_HELD = 3;

std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

// ---- journal records ----

std::string zgap_known(const RunShared& run) {
  return run.zgap_color && run.zgap_color->is_string() ? run.zgap_color->get<std::string>() : "";
}

// The gates asked under the run lock, in their order, up to the first that holds (the last one
// returned). A late event: `fresh` is false when a newer event came with it, `behind_game` when
// the game already shows a newer round.
std::vector<GateVerdict> locked_gates(RunContext& ctx, RunShared& run, double value, bool fresh,
                                      bool behind_game) {
  std::vector<GateVerdict> asked;
  auto ask = [&asked](GateVerdict v) {
    asked.push_back(std::move(v));
    return asked.back().allows;
  };
  GateVerdict stale{Gate::stale_event};
  stale.values = {{"fresh", fresh}, {"behind_game", behind_game}};
  stale.allows = fresh && !behind_game;
  if (!ask(stale) || !ask(cloud_reachable_gate(run)) || !ask(state_values_gate(run))) return asked;
  GateVerdict engine{Gate::engine_mismatch};
  if (run.engine_mismatch) {
    engine.allows = false;
    engine.values = {{"why", *run.engine_mismatch}};
  }
  if (!ask(engine) || !ask(cooldown_gate(run, value, *ctx.clock))) return asked;
  ask(op_window_gate(run.state, *ctx.clock));
  return asked;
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

// While the game's page does not match, new pairs wait: each crash asks the page again, and the
// first time it shows everything betting needs the run says so and bets. A page that does not
// answer says nothing, and the pair waits.
bool page_matches(RunContext& ctx, const std::string& ts) {
  GateVerdict v{Gate::page_mismatch};
  if (ctx.rehearsal || !ctx.page || !ctx.run.lock()->page_mismatch) {
    ctx.report(GateEvent{ts, v});
    return true;
  }
  std::vector<std::string> missing;
  try {
    missing = ctx.page->missing_page_items();
  } catch (const std::exception& e) {
    missing = {std::string("página sem resposta: ") + e.what()};
  }
  {
    auto run = ctx.run.lock();
    if (missing.empty()) {
      run->page_mismatch.reset();
      run->page_misses = 0;
    } else {
      run->page_mismatch = joined(missing, ", ");
      v.allows = false;
      v.values = {{"missing", *run->page_mismatch}};
    }
  }
  if (v.allows) ctx.report(PageMatchesAgain{});
  ctx.report(GateEvent{ts, v});
  return v.allows;
}

// After a placement: one that failed on a page without what betting needs, while its frame
// answered, counts towards the mismatch; the third in a row holds new pairs.
void count_page_misses(RunContext& ctx, bool placed) {
  if (ctx.rehearsal || !ctx.page) return;
  std::vector<std::string> missing;
  if (!placed) {
    try {
      missing = ctx.page->missing_page_items();
    } catch (const std::exception&) {
      return;  // a frame that does not answer is the game's trouble, not the page's markup
    }
  }
  std::optional<PageMismatch> mismatch;
  {
    auto run = ctx.run.lock();
    if (missing.empty()) {
      run->page_misses = 0;
      return;
    }
    run->page_misses += 1;
    if (run->page_misses < PAGE_MISSES_HELD || run->page_mismatch) return;
    run->page_mismatch = joined(missing, ", ");
    mismatch = PageMismatch{*run->page_mismatch};
  }
  ctx.report(*mismatch);
}

}  // namespace

void handle_crash(RunContext& ctx, double value, bool fresh) {
  const auto received = std::chrono::steady_clock::now();
  std::string ts;
  bool pending = false, off = false;
  {
    auto run = ctx.run.lock();
    const Json& st = run->state;
    if (ctx.journal) ctx.journal->crash(value, std::nullopt, zgap_known(*run));
    // Switched off or paused: a pending pair is still settled (bookkeeping), nothing else.
    off = !flag_set(st, "enabled") || snapshot_pauses(st);
    if (!run->engine || (off && !run->engine->bet_pending)) return;

    ts = ctx.clock->format("%H:%M:%S");
    if (!off) {
      auto& history = run->cfg_state.history_recent;
      history.push_back(value);
      while (history.size() > HISTORY_MAX) history.pop_front();
      update_zgap_streak(run->zgap_color, run->cfg_state);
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
    const bool go_on = settle_pair(ctx, value, ts, pnl_change, held);
    // The house balance is compared once the pair's stakes are back in its books (a
    // rehearsal's never left them).
    if (!held && !ctx.rehearsal) check_house_balance(ctx, pnl_change);
    if (!go_on || off) return;
  }
  if (!game_at_hand) return ctx.report(GateEvent{ts, GateVerdict{Gate::no_game, false}});

  // The stream may hand over a late event on its own (the cloud or the machine stood still): the
  // game's list of recent crashes tells when a newer round has crashed since.
  const bool behind_game = fresh && page_shows_newer_round(read_recent_crashes(ctx), value);

  std::vector<GateVerdict> asked;
  {
    auto run = ctx.run.lock();
    asked = locked_gates(ctx, *run, value, fresh, behind_game);
  }
  for (const auto& v : asked) ctx.report(GateEvent{ts, v});
  if (!asked.back().allows) return;
  if (!daily_cap_gate(ctx, ts)) return;
  if (!zgap_gate(ctx, ts)) return;

  Placement p;
  GateVerdict triggers;
  {
    auto run = ctx.run.lock();
    triggers = observe_tail_gate(run->state, run->cfg_state, value);
    if (triggers.allows) p = next_placement(*run);
  }
  ctx.report(GateEvent{ts, triggers});
  if (!triggers.allows) return;
  const GateVerdict ceiling = max_stake_gate(ctx.max_stake, p.pair.s1, p.pair.s2);
  ctx.report(GateEvent{ts, ceiling});
  if (!ceiling.allows || !page_matches(ctx, ts)) return;
  if (!ctx.rehearsal) p.balance_before = read_house_balance(ctx);
  RefusalGate gate;
  GateVerdict refusal;
  {
    auto run = ctx.run.lock();
    gate = refusal_gate(*run, p.pair.s1 + p.pair.s2, p.balance_before, refusal);
    run->placing = gate != RefusalGate::held;  // the poll holds rebuilds and new sessions until it is booked
    if (run->placing) p.pair_id = ++run->pairs_numbered;
  }
  ctx.report(GateEvent{ts, refusal});
  if (gate == RefusalGate::held) return;
  // The rise the operator was waiting for is the player's top-up, not a bet's result.
  if (gate == RefusalGate::covered) ctx.balance_check.rebase(*p.balance_before);
  const bool placed = place_pair(ctx, p, received);
  ctx.run.lock()->placing = false;
  count_page_misses(ctx, placed);
}

}  // namespace quorvane
