// What the crash handler asks of the game page: program a bet panel, arm and read a
// cashout watcher, call off a bet click that has not happened yet. The browser
// controller implements it; tests put a scripted page in its place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plain_text.h"

namespace quorvane {

// One cashout watcher to arm: the panel's bet at `target` for `stake`.
struct CashoutArm {
  int panel_idx = 0;
  double target = 0;
  double stake = 0;
};

class GamePage {
 public:
  virtual ~GamePage() = default;

  // Programs one panel and schedules its bet click after a random delay within
  // [jitter_min_ms, jitter_max_ms]. The record's "ok" tells whether the click was scheduled.
  virtual Json set_panel(int panel_idx, double stake, double target, int jitter_min_ms = 0,
                         int jitter_max_ms = 0) = 0;
  // Arms the panel's cashout watcher for the bet at `target`.
  virtual Json arm_cashout(int panel_idx, double target, double stake) = 0;
  // Arms the watchers of the listed panels, one record per panel in the same order. A page
  // that can arms them all in one go, so the second is not a round trip behind the first.
  virtual std::vector<Json> arm_cashouts(const std::vector<CashoutArm>& arms) {
    std::vector<Json> out;
    for (const auto& a : arms) out.push_back(arm_cashout(a.panel_idx, a.target, a.stake));
    return out;
  }
  // The watcher's state, with its "result" record once it has clicked or timed out.
  virtual Json peek_cashout_state(int panel_idx) = 0;
  // Calls off the panel's scheduled bet click. The record's "state" is "cancelled" when the
  // click will not happen, "fired" when it already did; anything else means the page could
  // not tell.
  virtual Json cancel_bet_click(int panel_idx) = 0;
  // Withdraws a bet the game holds for its next round (the button offers "Cancelar").
  // The record's "ok" tells whether it was withdrawn.
  virtual Json cancel_queued_bet(int panel_idx) = 0;
  // The house balance as the game shows it (text), when the page can tell.
  virtual std::optional<std::string> read_balance() { return std::nullopt; }
  // The game's own list of recent crash values, newest first, when the page shows one.
  virtual std::optional<std::vector<double>> read_recent_crashes() { return std::nullopt; }
  // Called before each crash's page work: finds and attaches to the game when the page in
  // use is not the game's own. True when the game is at hand.
  virtual bool ensure_game_frame() { return true; }
  // Reloads the house page the game lives in, as a user would, and waits for the game to come
  // back. True when it is back.
  virtual bool reload_game() { return false; }
  // What betting needs that the game's page does not show (the panels' inputs, bet buttons and
  // tabs, the cash-out state read), named for the user; empty when it shows everything. Throws
  // when the frame does not answer.
  virtual std::vector<std::string> missing_page_items() { return {}; }
  // The connection to the page may be dead (the process or the machine stood still): drop
  // it; ensure_game_frame attaches again.
  virtual void reattach_later() {}
};

}  // namespace quorvane
