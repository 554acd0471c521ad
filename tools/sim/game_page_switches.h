// The switches a test flips on the simulated game page (POST /control/game/page): what they hold,
// and one table that names, checks and applies each of them.
//
// A new switch is one member here, one row of the table in game_page_switches.cpp, its field in
// view(), and what the page does with it in web/game.js.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plain_text.h"

namespace quorvane::sim {

// The "panel" member of a page call or a switch body: 0 or 1. Throws BadInput otherwise.
int panel_of(const Json& req);

// The switches of one bet panel.
struct PanelSwitches {
  bool auto_mode = false;
  int64_t auto_seq = 0;
  bool sticky_auto = false;
  Json in_progress;  // null or a button text
  Json shown_stake;  // null or a number
  bool trusted_only = false;
  bool late_redraw = false;   // the bet button follows the form 10-30 ms later, in its own task
  bool focused_only = false;  // the inputs take what is written only while they hold the focus
};

// Not locked: its owner (GameHouse) guards it.
class PageSwitches {
 public:
  // Throws BadInput (tenant_store.h) on a malformed body or an unknown switch; checks every
  // member before anything is applied.
  static void check(const Json& body);
  // Applies a body that check() accepted.
  void apply(const Json& body);
  // The switches as the page reads them.
  Json view() const;

  bool no_blob_workers() const { return no_blob_workers_; }
  bool reload_shows_bets() const { return reload_shows_bets_; }

 private:
  struct Switch;
  static const std::vector<Switch>& table();

  PanelSwitches panels_[2];
  std::vector<std::string> removed_;
  Json variant_ = Json::object();  // how the page draws things (see the "variant" switch)
  Json bet_class_;                 // null, or the class the bet buttons carry instead of their own
  int64_t reload_seq_ = 0;
  int64_t reset_seq_ = 0;
  int64_t stall_seq_ = 0;
  int64_t stall_ms_ = 0;
  bool no_blob_workers_ = false;
  bool reload_shows_bets_ = true;  // false: a page loaded anew draws none of the bets already out
  int64_t switch_seq_ = 0;
};

}  // namespace quorvane::sim
