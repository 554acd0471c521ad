// The game page's calls (GamePage): each runs its page script through the page library and reads
// the record it returns (page_results.h).
#include <cstdlib>

#include "brave_controller.h"
#include "cashout_rule.h"
#include "number_text.h"
#include "page_results.h"
#include "page_scripts.h"
#include "record_members.h"

namespace quorvane {

namespace {

using record::is_true;

// The arming script's arguments: the target at two decimals (as the rule reads it), the stake at
// four, and the rule's own values.
Json arm_args(int panel_idx, double target, double stake, bool on_screen = false) {
  // A single arming leaves on_screen at false; the batch call passes each arm's own value.
  // CASHOUT_EARLY and CASHOUT_FLOOR travel with every call, so the page script gets the same
  // constants this side is built with.
  return Json{{"panel", panel_idx},     {"target", decimal_arg(target, 2)}, {"stake", decimal_arg(stake, 4)},
              {"early", CASHOUT_EARLY}, {"floor", CASHOUT_FLOOR},           {"on_screen", on_screen}};
}

Json panel_arg(int panel_idx) { return Json{{"panel", panel_idx}}; }

}  // namespace

// The typed half of a pair: the _record method does the page work and returns raw JSON, and the
// reader turns that into a struct. The other calls with a _record twin are split the same way.
PanelProgramming BraveController::set_panel(int panel_idx, double stake, double target, int jitter_min_ms,
                                            int jitter_max_ms) {
  return read_panel_programming(set_panel_record(panel_idx, stake, target, jitter_min_ms, jitter_max_ms));
}

Json BraveController::set_panel_record(int panel_idx, double stake, double target, int jitter_min_ms,
                                       int jitter_max_ms) {
  // The pace check comes before the script runs. Setting and arming a panel go through it; the
  // cancel calls and check_armed do not.
  library_.check_pace();
  Json r = library_
               .eval_acting("panel",
                            PageLibrary::panel_args(panel_idx, stake, target, jitter_min_ms, jitter_max_ms))
               .record();
  // Typing is the second try, taken when the script failed, it reports a non-null stake_rendered,
  // and the panel reads as manual afterwards. In any other case, such as a panel left in another
  // mode, the script's own failure record goes back to the caller.
  if (r.is_object() && !is_true(r, "ok") && r.contains("stake_rendered") && !r["stake_rendered"].is_null() &&
      read_panel_mode(record::text(r, "mode_after")).mode == PanelMode::manual)
    return typing_.set_panel(panel_idx, stake, target, jitter_min_ms, jitter_max_ms);
  return r;
}

CashoutArming BraveController::arm_cashout(int panel_idx, double target, double stake) {
  return read_cashout_arming(arm_cashout_record(panel_idx, target, stake));
}

Json BraveController::arm_cashout_record(int panel_idx, double target, double stake) {
  library_.check_pace();
  return library_.eval_acting("arm", arm_args(panel_idx, target, stake)).record();
}

std::vector<CashoutArming> BraveController::arm_cashouts(const std::vector<CashoutArm>& arms) {
  std::vector<CashoutArming> out;
  for (const Json& rec : arm_cashouts_records(arms)) out.push_back(read_cashout_arming(rec));
  return out;
}

std::vector<Json> BraveController::arm_cashouts_records(const std::vector<CashoutArm>& arms) {
  // With nothing to arm, the page is left untouched: no document read, no pace check.
  if (arms.empty()) return {};
  // The watchers go into the document at hand: the caller reads its generation after this.
  frame_.note_document();
  library_.check_pace();
  std::vector<std::pair<const char*, Json>> calls;
  for (const auto& a : arms) calls.push_back({"arm", arm_args(a.panel_idx, a.target, a.stake, a.on_screen)});
  Json r = library_.eval_acting_all(calls).record();
  std::vector<Json> out;
  // The result has one record per arm, in the order of arms, so callers can pair them by index. If
  // three arms get back a single failure object instead of an array, out holds three copies of it.
  for (size_t i = 0; i < arms.size(); ++i)
    out.push_back(r.is_array() && i < r.size() ? r[i] : r);  // a failure record stands for each
  return out;
}

CashoutPeek BraveController::peek_cashout_state(int panel_idx) {
  return read_cashout_peek(peek_cashout_record(panel_idx));
}

Json BraveController::peek_cashout_record(int panel_idx) {
  return library_.eval_reading({}, js::cashout_peek_script, panel_arg(panel_idx)).record();
}

std::optional<std::string> BraveController::read_balance() {
  // A map without a balance selector gives nullopt without running a script; a failed call and a
  // non-string answer give the same nullopt. Otherwise the text comes back as the page shows it,
  // not parsed.
  if (library_.page_map().selector("balance").empty()) return std::nullopt;
  const DevtoolsReply r = library_.eval_reading({}, js::balance_script);
  if (!r.ok() || !r.value().is_string()) return std::nullopt;
  return r.value().get<std::string>();
}

std::optional<std::vector<double>> BraveController::read_recent_crashes() {
  const DevtoolsReply r =
      library_.eval_reading({js::number_text, js::page_survey}, js::recent_crashes_script);
  // nullopt means the list could not be read, while an empty vector means it was read and held no
  // numbers. Entries that are not numbers are dropped, so [1.5, null, 2] gives two values and
  // positions may shift.
  if (!r.ok() || !r.value().is_array()) return std::nullopt;
  std::vector<double> out;
  for (const auto& v : r.value())
    if (v.is_number()) out.push_back(v.get<double>());
  return out;
}

BetCancel BraveController::cancel_bet_click(int panel_idx) {
  return read_bet_cancel(cancel_bet_click_record(panel_idx));
}

Json BraveController::cancel_bet_click_record(int panel_idx) {
  return library_.eval_acting("cancel_click", panel_arg(panel_idx)).record();
}

QueuedBetCancel BraveController::cancel_queued_bet(int panel_idx) {
  return read_queued_bet_cancel(cancel_queued_bet_record(panel_idx));
}

// Unlike the cancel click, this sends its own script through eval_reading instead of calling a
// library function by name through eval_acting.
Json BraveController::cancel_queued_bet_record(int panel_idx) {
  return library_.eval_reading({}, js::cancel_queued_bet_script, panel_arg(panel_idx)).record();
}

// Passes the record on only when it says clicked or timeout. Everything else becomes a null Json,
// including a failure record with neither flag, so null does not prove that the call reached the
// page.
Json BraveController::check_armed(int panel_idx) {
  Json r = library_.eval_acting("take", panel_arg(panel_idx)).record();
  if (is_true(r, "clicked") || is_true(r, "timeout")) return r;
  return Json();
}

}  // namespace quorvane
