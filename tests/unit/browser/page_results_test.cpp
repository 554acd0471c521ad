// The page scripts' records as the run gets them: today's records read whole, and a record the
// page mangled reads as the answer that commits to nothing.
#include "page_results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_input.h"

namespace quorvane {
namespace {

// Feeds JSON texts to the readers of cash-out peeks, panel programming, arming and bet cancels,
// and checks the typed records that come back. A text goes through `parsed` into a Json value, a
// reader turns that into a record, and the tables hold what the record must say. Peeks are
// flattened by `summary`, so one string states a row's reading; the cash-out details that string
// leaves out are checked member by member in a test of their own. The last test ties the button
// words to the script piece that carries them to the page.
Json parsed(const std::string& text) { return parse_json_input(text); }

// What a peek came to, in one line: found, button, watcher, result, click.
std::string summary(const CashoutPeek& p) {
  // A peek that was not found ends here, so the rows for mangled records expect these two words
  // whatever else their text holds.
  if (!p.found) return "not found";
  // Both arrays are indexed by an enum's number, so their order has to follow the enumerators:
  // "queued" stands at 2 in each. A new enumerator needs its word here too, or the index runs past
  // the end.
  const char* buttons[] = {"unknown", "bet", "queued", "cashout"};
  const char* bets[] = {"unknown", "armed", "queued", "flight", "ended", "clicked"};
  std::string s = std::string("button=") + buttons[static_cast<int>(p.button)];
  // A null `debug` leaves no watcher, and then this part is missing from the line. A bet that was
  // not accepted adds no word of its own, so the refused bet shows as "watcher=armed,refusal=saldo
  // insuficiente".
  if (p.watcher)
    s += std::string(" watcher=") + bets[static_cast<int>(p.watcher->bet)] +
         (p.watcher->accepted ? ",accepted" : "") +
         (p.watcher->refusal.empty() ? "" : ",refusal=" + p.watcher->refusal);
  if (p.result) {
    const auto& r = *p.result;
    s += " result=";
    // The multiplier is dereferenced unchecked because a clicked result must carry one: the row
    // "clicked without its multiplier" expects the whole peek to be dropped. A reader that let
    // such a record through would make this line read an empty value.
    if (r.clicked) s += "clicked@" + plain_double(*r.mult);
    if (r.timeout) s += "timeout";
    if (r.refused) s += ",refused=" + r.refusal;
    if (r.left && r.left->mult) s += ",left@" + plain_double(*r.left->mult);
    // The target prints from the text kept with it, so a 3 in the record shows as "3" and 1.5 as
    // "1.5".
    if (r.target) s += ",target=" + r.target->text;
  }
  s += std::string(" click=") + to_text(p.click);
  if (!p.click_seen.empty()) s += ",seen=" + p.click_seen;
  // False and missing look alike in the line: the skipped click has `click_accepted` false and
  // shows only "click=skipped,seen=Cancelar".
  if (p.click_accepted) s += ",accepted";
  return s;
}

TEST(PageResults, CashoutPeekRecords) {
  struct Case {
    const char* name;
    const char* record;
    const char* reading;
  };
  // Three rules run through the rows. A member that is null or missing is simply absent: with no
  // `text` the button is unknown. A word outside the known set, such as "parked" or "later", reads
  // as unknown and the rest of the record stands. A member of the wrong type, even one nested in
  // `left`, drops the whole peek: `accepted` as "true" gives "not found" although `found` is true.
  // That way a half-read record cannot pass for a bet or a cash-out.
  const Case cases[] = {
      // Today's records.
      {"no button", R"({"found": false})", "not found"},
      {"no watcher yet", R"({"found": true, "text": "Aposta 2,00 BRL", "armed": false, "debug": null,
         "result": null, "click": null, "click_seen": null, "click_accepted": null, "click_refusal": null})",
       "button=bet click=unknown"},
      {"queued", R"({"found": true, "text": "Cancelar", "debug": {"bet": "queued", "accepted": true,
         "refusal": null, "target": 2, "flight_mult": null}, "result": null, "click": "fired"})",
       "button=queued watcher=queued,accepted click=fired"},
      {"in flight", R"({"found": true, "text": "Sacar 3,10 BRL", "debug": {"bet": "flight", "accepted": true,
         "flight_mult": 1.55}, "result": null, "click": "fired", "click_accepted": true})",
       "button=cashout watcher=flight,accepted click=fired,accepted"},
      {"other cash-out words", R"({"found": true, "text": "RETIRAR 3,10", "debug": null})",
       "button=cashout click=unknown"},
      {"clicked", R"({"found": true, "text": "Aposta 2,00 BRL", "debug": {"bet": "clicked", "accepted": true},
         "result": {"clicked": true, "mult": 1.52, "target": 1.5, "debug": {}, "clicks": 1,
         "left": {"mult": 1.52, "since_ms": 20, "quiet_ms": 0, "confirm_ms": 300, "resolution": 0.01}},
         "click": "fired"})",
       "button=bet watcher=clicked,accepted result=clicked@1.52,left@1.52,target=1.5 click=fired"},
      {"whole target", R"({"found": true, "debug": {"bet": "clicked", "accepted": true},
         "result": {"clicked": true, "mult": 3.02, "target": 3}})",
       "button=unknown watcher=clicked,accepted result=clicked@3.02,target=3 click=unknown"},
      {"cash-out refused", R"({"found": true, "debug": {"bet": "clicked", "accepted": true},
         "result": {"clicked": true, "mult": 1.5, "booked": false, "refusal": "saque recusado"}})",
       "button=unknown watcher=clicked,accepted result=clicked@1.5,refused=saque recusado click=unknown"},
      {"timed out", R"({"found": true, "debug": {"bet": "armed"}, "result": {"timeout": true, "target": 1.5,
         "stake": 2, "debug": {"last_mult": 1.48, "ticks": 2999}}})",
       "button=unknown watcher=armed result=timeout,target=1.5 click=unknown"},
      {"bet refused",
       R"({"found": true, "text": "Aposta 2,00 BRL", "debug": {"bet": "armed", "accepted": false,
         "refusal": "saldo insuficiente"}, "click": "fired", "click_accepted": false})",
       "button=bet watcher=armed,refusal=saldo insuficiente click=fired"},
      {"click skipped", R"({"found": true, "text": "Cancelar", "debug": null, "click": "skipped",
         "click_seen": "Cancelar", "click_accepted": false})",
       "button=queued click=skipped,seen=Cancelar"},
      {"an empty result is none", R"({"found": true, "debug": {"bet": "flight"}, "result": {}})",
       "button=unknown watcher=flight click=unknown"},
      {"a watcher word of its own", R"({"found": true, "debug": {"bet": "parked"}, "click": "later"})",
       "button=unknown watcher=unknown click=unknown"},
      // Records the page did not send whole: no reading at all.
      {"not an object", R"([1, 2])", "not found"},
      {"a failure record", R"({"ok": false, "msg": "js_exception: x"})", "not found"},
      {"found as a word", R"({"found": "yes", "debug": {"accepted": true}})", "not found"},
      {"found as a number", R"({"found": 1, "debug": {"accepted": true}})", "not found"},
      {"debug not a record", R"({"found": true, "debug": "armed"})", "not found"},
      {"accepted as a word", R"({"found": true, "debug": {"accepted": "true"}})", "not found"},
      {"click accepted as a number", R"({"found": true, "debug": {}, "click_accepted": 1})", "not found"},
      {"result not a record", R"({"found": true, "debug": {"accepted": true}, "result": true})", "not found"},
      {"clicked as a number", R"({"found": true, "debug": {"accepted": true},
         "result": {"clicked": 1, "mult": 1.5}})",
       "not found"},
      {"clicked without its multiplier", R"({"found": true, "debug": {"accepted": true},
         "result": {"clicked": true, "target": 1.5}})",
       "not found"},
      {"multiplier as text", R"({"found": true, "debug": {"accepted": true},
         "result": {"clicked": true, "mult": "1.5"}})",
       "not found"},
      {"booked as a word", R"({"found": true, "debug": {"accepted": true},
         "result": {"clicked": true, "mult": 1.5, "booked": "no"}})",
       "not found"},
      {"left not a record", R"({"found": true, "debug": {"accepted": true},
         "result": {"clicked": true, "mult": 1.5, "left": 1.5}})",
       "not found"},
      {"left with a word for a number", R"({"found": true, "debug": {"accepted": true},
         "result": {"clicked": true, "mult": 1.5, "left": {"mult": "1.5"}}})",
       "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(read_cashout_peek(parsed(c.record))), c.reading);
  }
}

// Covers the timing and resolution members that `summary` does not print. The eight values in
// `left` all differ, so a reader that swapped two members would fail here.
TEST(PageResults, CashoutLeftRecord) {
  const CashoutPeek p = read_cashout_peek(parsed(R"({"found": true, "debug": {"accepted": true},
      "result": {"clicked": true, "mult": 1.5, "left": {"mult": 1.5, "since_ms": 20, "quiet_ms": 40,
      "confirm_ms": 300, "resolution": 0.005, "step_ms": 18, "base": 1.0, "base_ms": 700}}})"));
  // ASSERT, not EXPECT, because the next line dereferences both optionals; the test has to stop
  // here if either is empty.
  ASSERT_TRUE(p.result && p.result->left);
  const CashoutLeft& l = *p.result->left;
  // The multiplier is an optional compared with a plain value: an empty one is unequal to 1.5 and
  // fails the check, with no dereference needed.
  EXPECT_EQ(l.mult, 1.5);
  EXPECT_EQ(l.since_ms, 20);
  EXPECT_EQ(l.quiet_ms, 40);
  EXPECT_EQ(l.confirm_ms, 300);
  EXPECT_EQ(l.resolution, 0.005);
  EXPECT_EQ(l.step_ms, 18);
  EXPECT_EQ(l.base, 1.0);
  EXPECT_EQ(l.base_ms, 700);
  // A timed-out watcher's last reading and ticks, as its lines show them.
  const CashoutPeek t = read_cashout_peek(parsed(R"({"found": true, "debug": {},
      "result": {"timeout": true, "debug": {"last_mult": 1.48, "ticks": 2999}}})"));
  // Both members come from the `debug` inside `result`. The outer `debug` is empty in this record,
  // so a reader that looked there would find neither.
  ASSERT_TRUE(t.result && t.result->last_mult && t.result->ticks);
  // These are compared as text, since the reading keeps the number's own spelling for the lines
  // that show it.
  EXPECT_EQ(t.result->last_mult->text, "1.48");
  EXPECT_EQ(t.result->ticks->text, "2999");
}

// Unlike the peek, a panel record is read member by member: a bad one is lost alone and the others
// are kept. With `ok` as "true" and `jitter_ms` 5, the reading is not ok but still has its jitter
// of 5.
TEST(PageResults, PanelArmingAndCancelRecords) {
  using M = PanelMode;
  using H = PlacementMethod;
  struct Case {
    const char* name;
    const char* record;
    // Only the JSON boolean true counts; 1 and "true" both read as false.
    bool ok;
    std::optional<std::string> msg;
    PanelMode mode;
    // For a missing switcher this is the text between the parentheses, and for an unknown word it
    // is the whole word, so nothing the page said is lost. For the other modes it stays empty.
    std::string detail;
    std::optional<int64_t> jitter;
    // A record without `method` reads as form, while a word that is not known reads as unknown.
    // The two must stay apart, as "ensaio" sent by the page must not pass for an ordinary
    // placement.
    PlacementMethod method;
  };
  const Case cases[] = {
      {"programmed", R"({"ok": true, "panel": 0, "stake": 2, "target": 1.5, "btn_text": "Aposta 2,00 BRL",
         "jitter_ms": 612, "switched_manual": false, "mode_after": "manual"})",
       true, std::nullopt, M::manual, "", 612, H::form},
      {"typed", R"({"ok": true, "jitter_ms": 400, "mode_after": "manual", "method": "cdp_insertText"})", true,
       std::nullopt, M::manual, "", 400, H::typed},
      {"left in auto",
       R"({"ok": false, "skipped": true, "mode_after": "auto-still", "msg": "panel 0 nao em modo manual"})",
       false, "panel 0 nao em modo manual", M::auto_still, "", std::nullopt, H::form},
      {"no switcher, with the page's count",
       R"r({"ok": false, "skipped": true, "mode_after": "no-switcher (1 switchers, 0 panels)"})r", false,
       std::nullopt, M::no_switcher, "1 switchers, 0 panels", std::nullopt, H::form},
      {"no manual tab", R"({"ok": false, "mode_after": "no-aposta-tab"})", false, std::nullopt, M::no_bet_tab,
       "", std::nullopt, H::form},
      // Words the run does not know are not taken for the mode they look like.
      {"manual with a detail", R"r({"ok": false, "mode_after": "manual (talvez)"})r", false, std::nullopt,
       M::unknown, "manual (talvez)", std::nullopt, H::form},
      {"manual in capitals", R"({"ok": false, "mode_after": "Manual"})", false, std::nullopt, M::unknown,
       "Manual", std::nullopt, H::form},
      {"no switcher with an empty count", R"r({"ok": false, "mode_after": "no-switcher ()"})r", false,
       std::nullopt, M::unknown, "no-switcher ()", std::nullopt, H::form},
      {"an empty mode", R"({"ok": false, "mode_after": ""})", false, std::nullopt, M::unknown, "",
       std::nullopt, H::form},
      {"the rehearsal's word from the page", R"({"ok": true, "mode_after": "manual", "method": "ensaio"})",
       true, std::nullopt, M::manual, "", std::nullopt, H::unknown},
      {"failure record", R"({"ok": false, "msg": "no value in result"})", false, "no value in result",
       M::none, "", std::nullopt, H::form},
      {"ok as a word", R"({"ok": "true", "jitter_ms": 5})", false, std::nullopt, M::none, "", 5, H::form},
      {"ok as a number", R"({"ok": 1})", false, std::nullopt, M::none, "", std::nullopt, H::form},
      {"not an object", R"("ok")", false, std::nullopt, M::none, "", std::nullopt, H::form},
      {"members of the wrong type", R"({"ok": true, "msg": 3, "mode_after": null, "jitter_ms": "5"})", true,
       std::nullopt, M::none, "", std::nullopt, H::form},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json rec = parsed(c.record);
    const PanelProgramming p = read_panel_programming(rec);
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_EQ(p.msg, c.msg);
    EXPECT_EQ(p.mode_after, c.mode);
    EXPECT_EQ(p.mode_detail, c.detail);
    EXPECT_EQ(p.jitter_ms, c.jitter);
    EXPECT_EQ(p.method, c.method);
    // The placement's line shows the page's word as the page gave it, "?" for none.
    const bool named = rec.is_object() && rec.contains("mode_after") && rec["mode_after"].is_string();
    // Mode and detail together must rebuild the page's word: no_switcher with "1 switchers, 0
    // panels" gives back "no-switcher (1 switchers, 0 panels)". This is also why an empty word is
    // unknown and not none: it has to show as "", while a null or missing one shows as "?".
    EXPECT_EQ(p.mode_shown(), named ? rec["mode_after"].get<std::string>() : "?");
  }

  EXPECT_TRUE(read_cashout_arming(parsed(R"({"armed": true, "panel": 0, "target": 1.5, "stake": 2})")).armed);
  // Anything but a boolean true leaves the cash-out unarmed, and a null record must read as
  // unarmed too.
  for (const char* off :
       {R"({"ok": false, "msg": "js_exception: x"})", R"({"armed": "true"})", R"({"armed": 1})", R"(null)"})
    EXPECT_FALSE(read_cashout_arming(parsed(off)).armed) << off;

  // The `state` word decides, not `ok`: "fired" is read although `ok` is false, and a state of 3
  // is unknown although `ok` is true. The match is exact, so "Cancelled" with a capital is
  // unknown.
  const std::pair<const char*, BetClickState> cancels[] = {
      {R"({"ok": true, "state": "cancelled"})", BetClickState::cancelled},
      {R"({"ok": true, "state": "skipped", "seen": "Cancelar"})", BetClickState::skipped},
      {R"({"ok": false, "state": "fired"})", BetClickState::fired},
      {R"({"ok": false, "state": "unknown"})", BetClickState::unknown},
      {R"({"ok": false, "msg": "js_exception: x"})", BetClickState::unknown},
      {R"({"ok": true, "state": 3})", BetClickState::unknown},
      {R"({"ok": true, "state": "Cancelled"})", BetClickState::unknown},
  };
  for (const auto& [record, state] : cancels) {
    const BetCancel b = read_bet_cancel(parsed(record));
    // Compared as words so that a failure prints the state's name; the std::string on one side
    // makes the comparison go by content.
    EXPECT_EQ(to_text(b.state), std::string(to_text(state))) << record;
    // Cancelled and skipped both mean the bet's click did not go out. Fired and unknown must not
    // count as called off, or a failed script would pass for a withdrawn bet.
    EXPECT_EQ(b.called_off(), state == BetClickState::cancelled || state == BetClickState::skipped) << record;
  }

  EXPECT_TRUE(
      read_queued_bet_cancel(parsed(R"({"ok": true, "found": true, "text": "Cancelar", "after": "Aposta"})"))
          .withdrawn);
  // The withdrawal rests on `ok` being a boolean true inside an object, so the bare array [true]
  // is refused as well.
  for (const char* off :
       {R"({"ok": false, "found": false})", R"({"ok": "true"})", R"({"ok": 1})", R"([true])"})
    EXPECT_FALSE(read_queued_bet_cancel(parsed(off)).withdrawn) << off;
}

TEST(PageResults, ButtonWords) {
  struct Case {
    const char* text;
    ButtonState state;
  };
  // A cancel word wins over a bet word in the same text: "CANCELAR Aposta" is queued, not bet.
  // Letter case does not matter, and an empty text is unknown.
  const Case cases[] = {
      {"", ButtonState::unknown},
      {"Aposta 2,00 BRL", ButtonState::bet},
      {"Apostar", ButtonState::bet},
      {"Cancelar", ButtonState::queued},
      {"CANCELAR Aposta", ButtonState::queued},
      {"Sacar 3,04 BRL", ButtonState::cashout},
      {"Cashout 3.04", ButtonState::cashout},
      {"Saque", ButtonState::cashout},
      {"Retirar 1,20x", ButtonState::cashout},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(button_state(c.text)), static_cast<int>(c.state)) << c.text;

  // The page gets the same words.
  const std::string piece = button_words_piece();
  // The quotes in the search ask for the word as a complete string literal, so one that only
  // occurs inside a longer word does not count.
  for (auto w : CASHOUT_WORDS) EXPECT_NE(piece.find("\"" + std::string(w) + "\""), std::string::npos) << w;
  for (auto w : CANCEL_WORDS) EXPECT_NE(piece.find("\"" + std::string(w) + "\""), std::string::npos) << w;
}

}  // namespace
}  // namespace quorvane
