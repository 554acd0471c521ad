// The words the console prints and the journal records for the run's typed values: journals
// written before a change still hold the old ones, and the reports read them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_page.h"
#include "run_events.h"
#include "strategy_engine.h"

namespace quorvane::test {
namespace {

// Turns typed outcomes, faults, gates, panel modes and placement methods into their words and
// compares each with a literal spelled out by hand. The literals are the contract: old journals
// hold these exact strings, so renaming an enumerator must leave its word as it is, even where the
// two differ, as with no_bet_tab and "no-aposta-tab".
TEST(RunWords, EachValueHasItsJournalWord) {
  struct Case {
    // Held as strings so that EXPECT_EQ compares the text and not the addresses of two literals.
    std::string got, want;
  };
  // Words need not be unique: none and unknown both give "?", while an absent outcome and the form
  // method both give an empty word. The rows are listed by hand, so a new enumerator is checked
  // only once it has its own row.
  const std::vector<Case> cases = {
      {outcome_word(PairOutcome::no_bet), "no_bet"},
      {outcome_word(PairOutcome::reset), "reset"},
      {outcome_word(PairOutcome::advance), "advance"},
      {outcome_word(PairOutcome::cycle_end), "cycle_end"},
      {outcome_word(std::optional<PairOutcome>()), ""},
      {fault_word(FaultKind::poll_failed), "poll_failed"},
      {fault_word(FaultKind::stream_reconnect), "stream_reconnect"},
      {gate_name(Gate::stale_event), "stale_event"},
      {gate_name(Gate::no_game), "no_game"},
      {gate_name(Gate::cloud_unreachable), "cloud_unreachable"},
      {gate_name(Gate::bad_state_value), "bad_state_value"},
      {gate_name(Gate::engine_mismatch), "engine_mismatch"},
      {gate_name(Gate::cooldown), "cooldown"},
      {gate_name(Gate::op_window), "op_window"},
      {gate_name(Gate::daily_cap), "daily_cap"},
      {gate_name(Gate::zgap), "zgap"},
      {gate_name(Gate::observe_tail), "observe_tail"},
      {gate_name(Gate::refused), "refused"},
      {gate_name(Gate::max_stake), "max_stake"},
      {gate_name(Gate::page_mismatch), "page_mismatch"},
      {gate_name(Gate::bankroll), "bankroll"},
      {gate_name(Gate::loss_limit), "loss_limit"},
      {gate_name(Gate::profit_target), "profit_target"},
      {gate_name(Gate::losing_streak), "losing_streak"},
      {mode_word(PanelMode::manual), "manual"},
      {mode_word(PanelMode::auto_still), "auto-still"},
      {mode_word(PanelMode::no_switcher), "no-switcher"},
      {mode_word(PanelMode::no_bet_tab), "no-aposta-tab"},
      {mode_word(PanelMode::none), "?"},
      {mode_word(PanelMode::unknown), "?"},
      {method_word(PlacementMethod::form), ""},
      {method_word(PlacementMethod::typed), "cdp_insertText"},
      {method_word(PlacementMethod::rehearsal), "ensaio"},
      {method_word(PlacementMethod::unknown), "?"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows every word that changed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace quorvane::test
