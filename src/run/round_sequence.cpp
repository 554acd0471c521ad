#include "round_sequence.h"

#include <utility>
#include <vector>

#include "gates.h"
#include "pair_settling.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

// The crash joins the recent values and the z-gap streak counts the colour known when it
// arrived. Caller holds the lock.
void note_crash(RunShared& run, double value) {
  auto& history = run.cfg_state.history_recent;
  history.push_back(value);
  while (history.size() > HISTORY_MAX) history.pop_front();
  update_zgap_streak(run.zgap_color, run.cfg_state);
}

// The gates asked under the run lock, in their order, up to the first that holds (the last one
// returned). A late event: `fresh` is false when a newer event came with it, `behind_game` when
// the game already shows a newer round.
std::vector<GateVerdict> locked_gates(RunShared& run, const Clock& clock, double value, bool fresh,
                                      bool behind_game) {
  std::vector<GateVerdict> asked;
  asked.reserve(6);
  auto ask = [&asked](GateVerdict v) {
    asked.push_back(std::move(v));
    return asked.back().allows;
  };
  GateVerdict stale{Gate::stale_event};
  stale.allows = fresh && !behind_game;
  if (!stale.allows) stale.values = {{"fresh", fresh}, {"behind_game", behind_game}};
  if (!ask(stale) || !ask(cloud_reachable_gate(run)) || !ask(state_values_gate(run))) return asked;
  GateVerdict engine{Gate::engine_mismatch};
  if (run.engine_mismatch) {
    engine.allows = false;
    engine.values = {{"why", *run.engine_mismatch}};
  }
  if (!ask(engine) || !ask(cooldown_gate(run, value, clock))) return asked;
  ask(op_window_gate(run.state, clock));
  return asked;
}

// The daily cap, then the z-gap colour; each verdict reported. Returns whether the crash may go on.
bool cap_and_zgap(RoundSides& sides, RunState& state, const std::string& ts) {
  GateVerdict cap;
  {
    auto run = state.lock();
    cap = daily_cap_verdict(*run, !sides.switches_off());
  }
  const bool cap_allows = cap.allows;
  sides.report(GateEvent{ts, std::move(cap)});
  if (!cap_allows) {
    if (sides.switches_off()) sides.switch_off(ts);
    return false;
  }
  const Json colour = sides.zgap_colour();
  GateVerdict zgap;
  {
    auto run = state.lock();
    zgap = zgap_colour_gate(*run, colour);
  }
  const bool zgap_allows = zgap.allows;
  sides.report(GateEvent{ts, std::move(zgap)});
  return zgap_allows;
}

}  // namespace

void mark_pair_out(RunShared& run, const PlacedPair& pair, int64_t pair_id, const std::string& day) {
  run.engine->mark_bet_placed(pair);
  if (!day.empty())
    run.day_book.out(PairKey{0, pair_id}, day, pair.p0_placed ? pair.s1 : 0.0,
                     pair.p1_placed ? pair.s2 : 0.0);
  run.pending = PendingPair{};
  run.pending.id = pair_id;
  run.cfg_state.daily_bets_today += 1;
  run.cfg_state.observe_seen = 0;
}

void count_misses(SessionCounters& cs, PairOutcome outcome) {
  if (outcome == PairOutcome::reset) cs.misses_consec = 0;
  if (outcome == PairOutcome::cycle_end) cs.misses_consec += 1;
}

bool after_booking(RunShared& run, PairOutcome outcome, const Clock& clock, const std::string& ts,
                   const std::function<void(const RunEvent&)>& report) {
  count_misses(run.cfg_state, outcome);
  if (outcome == PairOutcome::cycle_end)
    if (const auto started = maybe_trigger_cooldown(run.state, run.cfg_state, clock)) report(*started);
  if (!apply_deferred(run, ts)) return false;
  return outcome != PairOutcome::cycle_end;
}

void play_round(RoundSides& sides, RunState& state, const Clock& clock, double value) {
  std::string ts;
  bool pending = false, off = false;
  {
    auto run = state.lock();
    const Json& st = run->state;
    sides.record_crash(*run, value);
    // Switched off or paused: a pending pair is still settled (bookkeeping), nothing else.
    off = !flag_set(st, "enabled") || snapshot_pauses(st);
    if (!run->engine || (off && !run->engine->bet_pending)) return;

    ts = sides.stamp();
    if (!off) note_crash(*run, value);
    pending = run->engine->bet_pending;
    if (!pending && !apply_deferred(*run, ts)) return;
  }

  // Before any page work: the game's frame, if it has appeared since. Without it a pending pair
  // is still settled, but no new pair is placed on a page that is not the game.
  const bool game_at_hand = sides.game_at_hand();
  if (pending && (!sides.settle(value, ts) || off)) return;
  if (!game_at_hand) return sides.report(GateEvent{ts, GateVerdict{Gate::no_game, false}});

  // The stream may hand over a late event on its own (the cloud or the machine stood still): the
  // game's list of recent crashes tells when a newer round has crashed since.
  const bool fresh = sides.fresh();
  const bool behind_game = fresh && sides.behind_game(value);
  std::vector<GateVerdict> asked;
  {
    auto run = state.lock();
    asked = locked_gates(*run, clock, value, fresh, behind_game);
  }
  const bool through = asked.back().allows;
  for (auto& v : asked) sides.report(GateEvent{ts, std::move(v)});
  if (!through || !cap_and_zgap(sides, state, ts)) return;

  Placement p;
  GateVerdict triggers;
  {
    auto run = state.lock();
    triggers = observe_tail_gate(run->state, run->cfg_state, value);
    if (triggers.allows) p = next_placement(*run);
  }
  // Each verdict is reported as it is asked; a held one ends the round.
  auto passes = [&sides, &ts](GateVerdict v) {
    const bool allows = v.allows;
    sides.report(GateEvent{ts, std::move(v)});
    return allows;
  };
  if (!passes(std::move(triggers))) return;
  if (!passes(max_stake_gate(sides.max_stake(), p.pair.s1, p.pair.s2))) return;
  // The user's own limits, when any is set: asked and reported like every gate.
  std::optional<GateVerdict> limits;
  {
    auto run = state.lock();
    if (run->user_limits.any())
      limits = user_limits_gate(run->user_limits, run->day_book, clock_day(clock), p.pair.s1, p.pair.s2);
  }
  if (limits && !passes(std::move(*limits))) return;
  if (!passes(sides.page_verdict(ts))) return;
  p.balance_before = sides.balance_before();
  RefusalGate gate;
  GateVerdict refusal;
  {
    auto run = state.lock();
    gate = refusal_gate(*run, p.pair.s1 + p.pair.s2, p.balance_before, refusal);
    run->placing = gate != RefusalGate::held;  // the poll holds rebuilds and new sessions until it is booked
    if (run->placing) p.pair_id = ++run->pairs_numbered;
  }
  passes(std::move(refusal));
  if (gate == RefusalGate::held) return;
  // The rise the operator was waiting for is the player's top-up, not a bet's result.
  if (gate == RefusalGate::covered) sides.topped_up(*p.balance_before);
  const bool placed = sides.place(p);
  state.lock()->placing = false;
  sides.placed(placed);
}

}  // namespace quorvane
