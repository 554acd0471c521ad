// An evaluation reply from the game page read as a page result, then as each of the game page's
// typed results: whatever the page sends, a reading never claims more than the record holds (a
// cash-out state not found carries nothing, a click carries the finite multiplier it was made at).
#include <cmath>

#include "brave_controller.h"
#include "fuzz_support.h"
#include "json_input.h"
#include "number_text.h"
#include "page_results.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json reply;
  try {
    reply = parse_json_input(fuzz::text_of(data, size));
  } catch (const Json::exception&) {
    return 0;
  }
  const Json r = BraveController::extract_result(reply);

  const PanelProgramming panel = read_panel_programming(r);
  FUZZ_CHECK(!panel.ok || (r.is_object() && r.at("ok") == true));
  const CashoutArming arming = read_cashout_arming(r);
  FUZZ_CHECK(!arming.armed || (r.is_object() && r.at("armed") == true));
  read_bet_cancel(r);
  const QueuedBetCancel withdrawn = read_queued_bet_cancel(r);
  FUZZ_CHECK(!withdrawn.withdrawn || (r.is_object() && r.at("ok") == true));

  const CashoutPeek peek = read_cashout_peek(r);
  if (!peek.found) {
    FUZZ_CHECK(!peek.watcher && !peek.result && peek.button == ButtonState::unknown);
    FUZZ_CHECK(peek.click == BetClickState::unknown && !peek.click_accepted);
  }
  if (peek.result && peek.result->clicked) FUZZ_CHECK(peek.result->mult && std::isfinite(*peek.result->mult));
  if (r.is_object() && r.contains("text") && r["text"].is_string())
    button_state(r["text"].get<std::string>());

  if (r.is_string()) {
    if (auto amount = parse_amount_text(r.get<std::string>()))
      FUZZ_CHECK(std::isfinite(*amount) && *amount >= 0);
  }
  if (r.is_array()) {
    for (const auto& v : r)
      if (v.is_number()) plain_double(v.get<double>());
  }
  return 0;
}
