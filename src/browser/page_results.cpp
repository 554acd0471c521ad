#include "page_results.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace quorvane {

namespace {

// Reads the members of one record. A member that is absent or null is none; one of the wrong
// type is none as well and marks the record as not whole, for the members a reading stands on.
class Members {
 public:
  explicit Members(const Json& rec) : rec_(rec), whole_(rec.is_object()) {}
  bool whole() const { return whole_; }

  // A plain true or false; anything else (strictly) spoils the record and reads false.
  bool flag(const char* key) {
    const Json* v = get(key);
    if (!v) return false;
    if (!v->is_boolean()) return spoil(false);
    return v->get<bool>();
  }
  std::optional<bool> opt_flag(const char* key) {
    const Json* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return spoil(std::optional<bool>());
    return v->get<bool>();
  }
  std::optional<double> number(const char* key, bool strict) {
    const Json* v = get(key);
    if (!v) return std::nullopt;
    if (!v->is_number() || !std::isfinite(v->get<double>()))
      return strict ? spoil(std::optional<double>()) : std::nullopt;
    return v->get<double>();
  }
  // A number with its text as the run's lines show it.
  std::optional<PageNumber> shown_number(const char* key) {
    const auto n = number(key, false);
    if (!n) return std::nullopt;
    return PageNumber{*n, plain(*get(key))};
  }
  std::optional<std::string> text(const char* key) {
    const Json* v = get(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  // A member record; a member that is not one spoils the record.
  const Json* record(const char* key) {
    const Json* v = get(key);
    if (!v) return nullptr;
    if (!v->is_object()) return spoil<const Json*>(nullptr);
    return v;
  }

 private:
  const Json* get(const char* key) const {
    if (!rec_.is_object()) return nullptr;
    auto it = rec_.find(key);
    return it == rec_.end() || it->is_null() ? nullptr : &*it;
  }
  template <typename T>
  T spoil(T v) {
    whole_ = false;
    return v;
  }

  const Json& rec_;
  bool whole_;
};

bool names_any(const std::string& low, const std::string_view* begin, const std::string_view* end) {
  for (auto w = begin; w != end; ++w)
    if (low.find(*w) != std::string::npos) return true;
  return false;
}

std::string js_list(const std::string_view* begin, const std::string_view* end) {
  Json list = Json::array();
  for (auto w = begin; w != end; ++w) list.push_back(std::string(*w));
  return to_json_text(list);
}

BetClickState click_state(const std::optional<std::string>& word) {
  if (!word) return BetClickState::unknown;
  for (auto s :
       {BetClickState::scheduled, BetClickState::fired, BetClickState::cancelled, BetClickState::skipped})
    if (*word == to_text(s)) return s;
  return BetClickState::unknown;
}

WatcherBet watcher_bet(const std::optional<std::string>& word) {
  static const std::pair<const char*, WatcherBet> names[] = {
      {"armed", WatcherBet::armed}, {"queued", WatcherBet::queued},   {"flight", WatcherBet::flight},
      {"ended", WatcherBet::ended}, {"clicked", WatcherBet::clicked},
  };
  if (word)
    for (const auto& [name, bet] : names)
      if (*word == name) return bet;
  return WatcherBet::unknown;
}

// The watcher's own record, window['__sb_armD_' + panel] (cashout_arm_script.js): {first_text,
// last_text, last_val, last_mult, ticks, phase ("check_initial", "wait_reset", "live"), target,
// stake, bet ("armed", "queued", "flight", "ended", "clicked"), took_off_at, flight_mult,
// accepted, refusal, clicks}, and once known mode ("mult-direct" or "brl/stake") and err. False
// when it is not whole.
bool read_watcher_state(const Json& rec, WatcherState& out) {
  Members m(rec);
  out.bet = watcher_bet(m.text("bet"));
  out.accepted = m.flag("accepted");
  out.refusal = m.text("refusal").value_or("");
  out.target = m.number("target", false);
  out.flight_mult = m.number("flight_mult", false);
  return m.whole();
}

// How the button left the cash-out state after the click: {mult, since_ms, quiet_ms, confirm_ms,
// resolution}, with step_ms once the flight had two readings and base, base_ms once it had moved.
bool read_left(const Json& rec, CashoutLeft& out) {
  Members m(rec);
  out.mult = m.number("mult", true);
  out.since_ms = m.number("since_ms", true);
  out.quiet_ms = m.number("quiet_ms", true);
  out.confirm_ms = m.number("confirm_ms", true);
  out.resolution = m.number("resolution", true);
  out.step_ms = m.number("step_ms", true);
  out.base = m.number("base", true);
  out.base_ms = m.number("base_ms", true);
  return m.whole();
}

// The watcher's result record, window['__sb_armR_' + panel], also what cashout_take_script.js
// ({panel}) takes once (null while there is none): a click {clicked: true, mult, target, debug,
// txt, clicks, left}, with booked: false and refusal when the game answered with a message, and
// unanswered (a multiplier) when an earlier click went without an answer before this one; or
// {timeout: true, target, stake, debug}. False when it is not whole: a flag of the wrong type, a click
// without the multiplier it was made at, a `left` record that is not one.
bool read_watcher_reading(const Json& rec, WatcherReading& out) {
  Members m(rec);
  out.clicked = m.flag("clicked");
  out.timeout = m.flag("timeout");
  out.mult = m.number("mult", true);
  out.target = m.shown_number("target");
  const auto booked = m.opt_flag("booked");
  out.refused = booked && !*booked;
  out.refusal = m.text("refusal").value_or("");
  out.unanswered = m.number("unanswered", true);
  if (const Json* left = m.record("left")) {
    out.left.emplace();
    if (!read_left(*left, *out.left)) return false;
  }
  if (const Json* debug = m.record("debug")) {
    Members d(*debug);
    out.last_mult = d.shown_number("last_mult");
    out.ticks = d.shown_number("ticks");
  }
  return m.whole() && (!out.clicked || out.mult);
}

}  // namespace

ButtonState button_state(const std::string& text) {
  if (text.empty()) return ButtonState::unknown;
  const std::string low = to_lower(text);
  if (names_any(low, std::begin(CANCEL_WORDS), std::end(CANCEL_WORDS))) return ButtonState::queued;
  if (names_any(low, std::begin(CASHOUT_WORDS), std::end(CASHOUT_WORDS))) return ButtonState::cashout;
  return ButtonState::bet;
}

std::string button_words_piece() {
  return "var __qvoWords = {cashout: " + js_list(std::begin(CASHOUT_WORDS), std::end(CASHOUT_WORDS)) +
         ", cancel: " + js_list(std::begin(CANCEL_WORDS), std::end(CANCEL_WORDS)) +
         "};\n"
         "var __qvoNamesAny = function (words, text) {\n"
         "  var low = String(text == null ? '' : text).toLowerCase();\n"
         "  return words.some(function (w) { return low.indexOf(w) >= 0; });\n"
         "};\n"
         "var __qvoOffersCashout = function (text) { return __qvoNamesAny(__qvoWords.cashout, text); };\n"
         "var __qvoOffersCancel = function (text) { return __qvoNamesAny(__qvoWords.cancel, text); };";
}

PanelModeReading read_panel_mode(const std::string& word) {
  for (const PanelMode m :
       {PanelMode::manual, PanelMode::auto_still, PanelMode::no_switcher, PanelMode::no_bet_tab})
    if (word == mode_word(m)) return {m, ""};
  const std::string counted = std::string(mode_word(PanelMode::no_switcher)) + " (";
  if (word.size() > counted.size() + 1 && word.compare(0, counted.size(), counted) == 0 && word.back() == ')')
    return {PanelMode::no_switcher, word.substr(counted.size(), word.size() - counted.size() - 1)};
  return {PanelMode::unknown, word};
}

// panel_script.js on {panel, stake, target, jitter_min, jitter_max}: programmed and the click
// scheduled {ok: true, panel, stake, target, btn_text, jitter_ms, switched_manual, mode_after:
// "manual"}; or {ok: false, msg} with found: {stakes, targets, buttons} (the panels are not
// there), skipped: true (a bet already running), skipped and mode_after ("auto-still",
// "no-aposta-tab" or "no-switcher (N switchers, M panels)": the panel is not in manual mode), or skipped,
// btn_text, stake_attempted, stake_rendered and mode_after "manual" (the form did not take the stake: the
// typing fallback takes over). The typing fallback answers {ok: true, panel, stake, target, btn_text,
// jitter_ms, mode_after: "manual", method: "cdp_insertText"} or {ok: false, skipped: true, mode_after:
// "manual", msg}.
PanelProgramming read_panel_programming(const Json& rec) {
  Members m(rec);
  PanelProgramming p;
  p.ok = m.flag("ok");
  p.msg = m.text("msg");
  if (const auto mode = m.text("mode_after")) {
    PanelModeReading read = read_panel_mode(*mode);
    p.mode_after = read.mode;
    p.mode_detail = std::move(read.detail);
  }
  if (const auto jitter = m.number("jitter_ms", false)) p.jitter_ms = static_cast<int64_t>(*jitter);
  if (const auto method = m.text("method"))
    p.method =
        *method == method_word(PlacementMethod::typed) ? PlacementMethod::typed : PlacementMethod::unknown;
  return p;
}

// cashout_arm_script.js on {panel, target, stake, early, floor, on_screen}: {armed: true, panel,
// target, stake} at once; the watcher then keeps its own record and result (above).
CashoutArming read_cashout_arming(const Json& rec) {
  Members m(rec);
  return CashoutArming{m.flag("armed")};
}

// cashout_peek_script.js on {panel}: {found: false} without the panel's button; else {found:
// true, text, cls, armed, debug (the watcher's record), result (its result, left in place),
// click, click_seen, click_accepted, click_refusal (the scheduled bet click, bet_click.js)}.
CashoutPeek read_cashout_peek(const Json& rec) {
  Members m(rec);
  CashoutPeek p;
  p.found = m.flag("found");
  p.button = button_state(m.text("text").value_or(""));
  if (const Json* debug = m.record("debug")) {
    p.watcher.emplace();
    if (!read_watcher_state(*debug, *p.watcher)) return CashoutPeek{};
  }
  if (const Json* result = m.record("result"); result && !result->empty()) {
    p.result.emplace();
    if (!read_watcher_reading(*result, *p.result)) return CashoutPeek{};
  }
  p.click = click_state(m.text("click"));
  p.click_seen = m.text("click_seen").value_or("");
  p.click_accepted = m.flag("click_accepted");
  p.click_refusal = m.text("click_refusal").value_or("");
  if (!m.whole() || !p.found) return CashoutPeek{};
  return p;
}

// cancel_click_script.js on {panel}: {ok: false, state: "unknown"} when no click was scheduled;
// else {ok, state, seen}, ok when the click was called off or skipped, or {ok: false, state, err}.
BetCancel read_bet_cancel(const Json& rec) {
  Members m(rec);
  return BetCancel{click_state(m.text("state"))};
}

// cancel_queued_bet_script.js on {panel}: {ok: false, found: false} without the button; else
// {ok, found: true, text, after}, ok once the button no longer offers to cancel, or with err.
QueuedBetCancel read_queued_bet_cancel(const Json& rec) {
  Members m(rec);
  return QueuedBetCancel{m.flag("ok")};
}

// The records of the scripts read outside this file, each by its one caller:
// - delayed_click_script.js on {panel, delay, stake} (typing fallback): {ok: false, found: false},
//   or {ok, state, text}, ok while the click is scheduled.
// - typing_focus_script.js, typing_commit_script.js, typing_readback_script.js on {panel, kind: 0
//   for the stake, 1 for the target} (typing fallback): {ok: true, before} or {ok: false, msg};
//   true; {ok: true, value, btn_text}.
// - balance_script.js on {}: the balance's text, or null (read_balance).
// - recent_crashes_script.js on {}: the recent crash values, newest first, or null
//   (read_recent_crashes).
// - page_check_script.js on {}: {url, host, items, panels, balance, recent} (page_check.h).
// - survey_script.js on {}: {url, candidates}, shown as it came (the frame survey).
// - pacer_check_script.js on {}: {mode: "worker" or "page"} (the page library).
// - frame_probe_script.js on {balance: selector}: the diagnostic's quick look (devtools_targets.h).

}  // namespace quorvane
