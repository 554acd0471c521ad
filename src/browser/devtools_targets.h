// The browser's DevTools endpoint as the operator and its diagnostic see it: the list of targets
// it shows, which of them is the game's own frame, and a quick look inside that frame.
#pragma once

#include <string>

#include "page_map.h"
#include "plain_text.h"

namespace quorvane {

// "http://127.0.0.1:<port>" of the fixed DevTools port.
std::string devtools_base_url();

// GET of one of the endpoint's JSON pages (such as /json/version). Throws on a transport error
// (HttpError), an error status (HttpStatusError) or a body that is not JSON.
Json get_devtools_json(const std::string& url, double timeout_s);

// The endpoint's target list. Throws std::runtime_error saying what failed (no answer, an error
// status, a reply that is not a list).
Json fetch_devtools_targets(double timeout_s);

// A URL of the game's own frame (the game provider's host).
bool is_game_url(const std::string& url);

// A quick, read-only look at the game's frame through a connection of its own: how many elements
// the map's bet buttons, stake and target inputs, cash-out buttons and recent crashes match
// ("bet_buttons", "stake_inputs", "target_inputs", "cashout_buttons", "payouts"), the active
// tabs' texts ("active_tabs") and the first 40 characters of the balance ("balance"; the map's
// house balance, or any element whose class names a balance when the map has none). Throws when
// the frame cannot be reached or does not answer.
Json probe_game_frame(const std::string& ws_url, const PageMap& map);

}  // namespace quorvane
