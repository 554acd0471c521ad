// What the crash handler asks of the game page: program a bet panel, arm and read a
// cashout watcher, call off a bet click that has not happened yet. The browser
// controller implements it; tests put a scripted page in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// One cashout watcher to arm: the panel's bet at `target` for `stake`.
struct CashoutArm {
  int panel_idx = 0;
  double target = 0;
  double stake = 0;
  // The bet the panel shows now is this one, already taken by the house (a frame loaded anew under
  // a pair out): its flight is the one to watch, not a previous round's.
  bool on_screen = false;
};

// A number as the page gave it: its value, and its text the way the run's lines show it ("3"
// for a whole number, "1.48" otherwise).
struct PageNumber {
  double value = 0;
  std::string text;
};

// The bet panel's mode after its programming, as the page named it.
enum class PanelMode {
  none,         // the page named none (it stopped before the mode, or failed)
  manual,       // the manual tab is on: the panel takes the bet
  auto_still,   // the manual tab was clicked and did not take: the panel stays in Automático
  no_switcher,  // the panel shows no mode switcher
  no_bet_tab,   // the switcher has no manual tab
  unknown,      // a word the run does not know: none of the above, whatever it looks like
};
// The mode's word, as the page gives it and the run's line prints it: "manual", "auto-still",
// "no-switcher", "no-aposta-tab"; "?" when the page named none or a word the run does not know.
inline const char* mode_word(PanelMode m) {
  switch (m) {
    case PanelMode::manual:
      return "manual";
    case PanelMode::auto_still:
      return "auto-still";
    case PanelMode::no_switcher:
      return "no-switcher";
    case PanelMode::no_bet_tab:
      return "no-aposta-tab";
    case PanelMode::none:
    case PanelMode::unknown:
      break;
  }
  return "?";
}

// How a panel's values went in: by the page's own form, typed through DevTools when the form did
// not take them, or not at all (a rehearsal's virtual pair); unknown for a word the run does not know.
enum class PlacementMethod { form, typed, rehearsal, unknown };
// The method's word in the journal: "" (the form), "cdp_insertText", "ensaio", "?".
inline const char* method_word(PlacementMethod m) {
  switch (m) {
    case PlacementMethod::form:
      return "";
    case PlacementMethod::typed:
      return "cdp_insertText";
    case PlacementMethod::rehearsal:
      return "ensaio";
    case PlacementMethod::unknown:
      break;
  }
  return "?";
}

// What a panel's programming came to.
struct PanelProgramming {
  bool ok = false;                         // the panel holds the bet and its click is scheduled
  std::optional<std::string> msg;          // why not, or what the page said
  PanelMode mode_after = PanelMode::none;  // the panel's mode afterwards
  // The page's own detail on that mode ("1 switchers, 0 panels" for no switcher); for a word the
  // run does not know, that word as the page gave it.
  std::string mode_detail;
  std::optional<int64_t> jitter_ms;  // the delay the click was scheduled with
  PlacementMethod method = PlacementMethod::form;

  // The mode as the placement's line shows it: its word, then the page's detail in parentheses
  // ("no-switcher (1 switchers, 0 panels)"); a word the run does not know, as the page gave it.
  std::string mode_shown() const {
    if (mode_after == PanelMode::unknown) return mode_detail;
    std::string shown = mode_word(mode_after);
    if (!mode_detail.empty()) shown += " (" + mode_detail + ")";
    return shown;
  }
};

// Whether a watcher went on.
struct CashoutArming {
  bool armed = false;
};

// What the panel's bet button offers, read from its words (page_results.h in the browser
// library holds them).
enum class ButtonState {
  unknown,  // no button, or nothing readable on it
  bet,      // a new bet
  queued,   // to cancel a bet that waits for its round ("Cancelar")
  cashout,  // the cash-out of a bet in flight
};

// A scheduled bet click: "scheduled", "fired", "cancelled", "skipped" (when its time came the
// button no longer offered the bet), or unknown (no click, or the page could not tell).
enum class BetClickState { unknown, scheduled, fired, cancelled, skipped };
// The page's word for the state: "scheduled", ..., "unknown".
inline const char* to_text(BetClickState s) {
  switch (s) {
    case BetClickState::scheduled:
      return "scheduled";
    case BetClickState::fired:
      return "fired";
    case BetClickState::cancelled:
      return "cancelled";
    case BetClickState::skipped:
      return "skipped";
    case BetClickState::unknown:
      break;
  }
  return "unknown";
}

// What the watcher has seen of its bet: armed, waiting in the queue, in flight, its flight over,
// or its cash-out clicked; unknown when the page says something else.
enum class WatcherBet { unknown, armed, queued, flight, ended, clicked };

// The watcher's own record while it runs.
struct WatcherState {
  WatcherBet bet = WatcherBet::unknown;
  bool accepted = false;              // the game showed the bet queued or flying after its click
  std::string refusal;                // the game's message while it had not; empty: none
  std::optional<double> target;       // the target it watches for
  std::optional<double> flight_mult;  // the last multiplier read in the flight its bet rode
};

// The flight up to the moment the clicked button left the cash-out state: the last multiplier
// read while it was still offered, how long before the change that reading first showed, the
// pace of the climb (a first reading some time before, the gap between the last two readings),
// how long after the last click the button was still seen offering the cash-out, and the
// smallest step the reading can tell. A member the page left out is none.
struct CashoutLeft {
  std::optional<double> mult, since_ms, quiet_ms, confirm_ms, resolution, step_ms, base, base_ms;
};

// The watcher's result, once it has clicked or timed out.
struct WatcherReading {
  bool clicked = false;
  bool timeout = false;
  std::optional<double> mult;        // the multiplier the click was made at
  std::optional<PageNumber> target;  // the target it watched for
  bool refused = false;              // the game answered the click with a message: not booked
  std::string refusal;               // that message
  // An earlier click of the same cash-out that the game left unanswered before the watcher
  // clicked again, at this multiplier: the house may have taken that one instead.
  std::optional<double> unanswered;
  std::optional<CashoutLeft> left;             // a click's flight up to the button's change
  std::optional<PageNumber> last_mult, ticks;  // the watcher's last reading and ticks, at its end
};

// The panel's cash-out state as the page shows it.
struct CashoutPeek {
  bool found = false;  // the panel's button is on the page (false too for a record the page mangled)
  ButtonState button = ButtonState::unknown;
  std::optional<WatcherState> watcher;  // none: no watcher was armed since the page loaded
  std::optional<WatcherReading> result;
  // The bet click: its state, what the button showed when its time came, whether the game
  // showed the bet taken and, when not, its message.
  BetClickState click = BetClickState::unknown;
  std::string click_seen;
  bool click_accepted = false;
  std::string click_refusal;
};

// A bet click called off: what became of it.
struct BetCancel {
  BetClickState state = BetClickState::unknown;
  // The click will not happen: called off in time, or skipped when its time came.
  bool called_off() const { return state == BetClickState::cancelled || state == BetClickState::skipped; }
};

// A bet the game held for its next round, withdrawn or not.
struct QueuedBetCancel {
  bool withdrawn = false;
};

class GamePage {
 public:
  virtual ~GamePage() = default;

  // Programs one panel and schedules its bet click after a random delay within
  // [jitter_min_ms, jitter_max_ms].
  virtual PanelProgramming set_panel(int panel_idx, double stake, double target, int jitter_min_ms,
                                     int jitter_max_ms) = 0;
  // Arms the panel's cashout watcher for the bet at `target`.
  virtual CashoutArming arm_cashout(int panel_idx, double target, double stake) = 0;
  // Arms the watchers of the listed panels, one answer per panel in the same order. A page
  // that can arms them all in one go, so the second is not a round trip behind the first.
  virtual std::vector<CashoutArming> arm_cashouts(const std::vector<CashoutArm>& arms) {
    std::vector<CashoutArming> out;
    for (const auto& a : arms) out.push_back(arm_cashout(a.panel_idx, a.target, a.stake));
    return out;
  }
  // The panel's button and watcher, with the watcher's result once it has clicked or timed out.
  virtual CashoutPeek peek_cashout_state(int panel_idx) = 0;
  // Calls off the panel's scheduled bet click: cancelled when the click will not happen, fired
  // when it already did; unknown when the page could not tell.
  virtual BetCancel cancel_bet_click(int panel_idx) = 0;
  // Withdraws a bet the game holds for its next round (the button offers to cancel it).
  virtual QueuedBetCancel cancel_queued_bet(int panel_idx) = 0;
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
  // The game frames attached so far, counted: a frame loaded anew (the player's reload, the
  // house's navigation, a reload after a renderer crash) has a new number. Watchers live in one.
  virtual uint64_t frame_generation() const { return 0; }
  // Like ensure_game_frame, between crashes and quietly: follows a game frame that was replaced,
  // says nothing while there is none. True when the game is at hand.
  virtual bool follow_game_frame() { return true; }
  // The connection to the page may be dead (the process or the machine stood still): drop
  // it; ensure_game_frame attaches again.
  virtual void reattach_later() {}
};

}  // namespace quorvane
