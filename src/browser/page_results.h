// The page scripts' records read into the game page's typed results, in one place, and the
// words of the bet button that both the scripts and these readings go by.
//
// A record the page did not send whole -- not an object, a member of the wrong type, a flag
// that is not a plain true or false -- reads as the answer that commits to nothing: a panel
// not programmed, a watcher not armed, a cash-out state not found, a click whose fate is
// unknown, a bet not withdrawn. A member the page may leave out (or send as null) is simply
// absent.
#pragma once

#include <string>
#include <string_view>

#include "game_page.h"
#include "plain_text.h"

namespace quorvane {

// The words the bet button shows, lower case, matched anywhere in its text. Offering the
// cash-out of a bet in flight:
inline constexpr std::string_view CASHOUT_WORDS[] = {"cashout", "sacar", "saque", "retirar"};
// Offering to cancel a bet that waits for its round:
inline constexpr std::string_view CANCEL_WORDS[] = {"cancelar"};

// What a bet button's text offers: queued when it names a cancel word, else cash-out when it
// names a cash-out word, else a bet; unknown for an empty text.
ButtonState button_state(const std::string& text);

// The script piece giving the page the same words: `__qvoWords` ({cashout: [...], cancel:
// [...]}) and `__qvoOffersCashout(text)`, `__qvoOffersCancel(text)`.
std::string button_words_piece();

// A panel's mode as the page words it, and the page's detail on it.
struct PanelModeReading {
  PanelMode mode = PanelMode::unknown;
  std::string detail;
};
// The panel script's word for the mode: one of the run's words exactly, or "no-switcher" with the
// page's count in parentheses; any other word is unknown, kept whole as the detail.
PanelModeReading read_panel_mode(const std::string& word);

// The record of the panel script (or of its typed fallback).
PanelProgramming read_panel_programming(const Json& rec);
// The record of the watcher's arming script.
CashoutArming read_cashout_arming(const Json& rec);
// The record of the cash-out peek script.
CashoutPeek read_cashout_peek(const Json& rec);
// The record of the script that calls off a scheduled bet click.
BetCancel read_bet_cancel(const Json& rec);
// The record of the script that withdraws a queued bet.
QueuedBetCancel read_queued_bet_cancel(const Json& rec);

}  // namespace quorvane
