// The page map's merge (defaults, the bundled houses.json, the user's), the refusal of a bad
// file, the check's verdict from a survey record and the masking of what goes to support.
#include "page_map.h"

#include <gtest/gtest.h>

#include "page_check.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// Gives one house without selectors of its own and one with two. The latter's "tab" is the same
// text as the built-in default.
const Json BUNDLED = Json::parse(R"({
  "7K": {"url": "https://7k.example/aviator", "balance_selector": ".balance"},
  "VOREDA": {"url": "https://voreda.example/aviator", "balance_selector": ".balance",
             "selectors": {"recent_crashes": ".history", "tab": "button.tab"}}
})");

// Three layers, the later winning: built-in defaults, the bundled file, the user's file. They
// merge key by key, also inside "selectors", so a user who sets one selector keeps the house's
// others.
TEST(PageMap, DefaultsHouseAndUserFileLaidOverPerKey) {
  const Json user = Json::parse(R"({
    "VOREDA": {"balance_selector": ".wallet-amount", "selectors": {"bet_button": "button.qv-bet"}},
    "NOVA": {"url": "https://nova.example/"}
  })");
  // Each path is passed along with its table so that every merged key can name the file it came
  // from.
  const HousesTable t = merge_houses(BUNDLED, "/app/houses.json", user, "/home/u/houses.json");

  const PageMap voreda = PageMap::for_house(t.houses["VOREDA"], t.origins["VOREDA"]);
  struct Case {
    const char* key;
    const char* selector;
    // The file that supplied the selector, or empty when it is the built-in default. A file that
    // merely repeats the default counts as the default, which is why "tab" has no source.
    const char* source;
  };
  const Case cases[] = {
      {"bet_button", "button.qv-bet", "/home/u/houses.json"},  // the user's key
      {"recent_crashes", ".history", "/app/houses.json"},      // the house's key, kept
      {"balance", ".wallet-amount", "/home/u/houses.json"},    // the user's balance
      {"stake_input", ".input:not(.full-width) > input", ""},  // the default
      {"tab", "button.tab", ""},                               // the house says the default
  };
  for (const auto& c : cases) {
    EXPECT_EQ(voreda.selector(c.key), c.selector) << c.key;
    EXPECT_EQ(voreda.source(c.key), c.source) << c.key;
  }
  EXPECT_EQ(t.houses["VOREDA"]["url"], "https://voreda.example/aviator");  // what the user left alone

  // A house the user's file doesn't mention keeps its bundled entries and takes the defaults for
  // the rest.
  const PageMap seven = PageMap::for_house(t.houses["7K"], t.origins["7K"]);
  EXPECT_EQ(seven.selector("bet_button"), "button.btn.bet");
  EXPECT_EQ(seven.source("balance"), "/app/houses.json");
  // A house found only in the user's file is added to the table.
  EXPECT_EQ(t.houses["NOVA"]["url"], "https://nova.example/");
  EXPECT_EQ(PageMap().selector("balance"), "");  // no house, no balance
  // rfind with position 0 matches at the very start or not at all, so this checks a prefix.
  EXPECT_EQ(PageMap().script_piece().rfind("var __qvoSel = {", 0), 0u);
}

// The whole file is refused for one bad entry. An unknown selector name is an error too, so a
// misspelling such as "bet_buton" is reported instead of leaving the default quietly in force.
TEST(PageMap, ABadFileIsRefusedNamingIt) {
  const struct {
    const char* text;
    // A part of the message. Positions count from 1: in the last case two spaces, the 18
    // characters of the quoted key, the colon and a space put the empty value's opening quote at
    // column 23.
    const char* says;
  } cases[] = {
      {R"({"VOREDA": {"selectors": {"bet_buton": "x"}}})", "seletor desconhecido \"bet_buton\""},
      {R"({"VOREDA": {"selectors": {"bet_button": ""}}})",
       "o seletor \"bet_button\" precisa ser um texto não vazio"},
      {R"({"VOREDA": {"selectors": ["button"]}})", "\"selectors\" precisa ser um objeto"},
      {R"({"VOREDA": {"balance_selector": 3}})", "\"balance_selector\" precisa ser um texto"},
      {R"({"VOREDA": "x"})", "casa \"VOREDA\": não é um objeto"},
      {R"([1])", "não é um objeto"},
      {R"({"VOREDA": {)", "inválido: "},
      // Where the text goes wrong, as an editor counts lines and columns.
      {"{\"VOREDA\": {\"url\": \"é\",\n  }}", "inválido: linha 2, coluna 3: não é JSON válido"},
      {"{\"VOREDA\": {\n  \"balance_selector\": \"\"}}",
       "inválido: linha 2, coluna 23: \"balance_selector\" vazio"},
  };
  TempDir dir;
  // The bundled file stays valid throughout, so each refusal comes from the user's file.
  write_file(dir.file("bundled.json"), BUNDLED.dump());
  for (const auto& c : cases) {
    write_file(dir.file("mine.json"), c.text);
    try {
      load_houses(dir.file("bundled.json"), dir.file("mine.json"));
      ADD_FAILURE() << c.text << " was taken";
    } catch (const HousesFileError& e) {
      const std::string what = e.what();
      // The message must begin with the path, so the user knows which of the two files to correct.
      EXPECT_EQ(what.rfind(dir.file("mine.json") + " inválido: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
  // No user file: the bundled table alone.
  const HousesTable t = load_houses(dir.file("bundled.json"), dir.file("absent.json"));
  EXPECT_EQ(t.houses, BUNDLED);
}

// A survey record as page_survey.js gives it, for a game that matches.
Json matching_survey() {
  // One panel, used twice below, since a matching game shows two.
  Json panel = Json::parse(R"({"stake": "1.00", "target": "2.00",
    "bet": {"text": "Apostar 1,00 BRL", "amount": 1.0}, "cashout": {"text": "Apostar 1,00 BRL"},
    "tabs": {"switcher": true, "manual": true, "auto": true, "active": "Aposta"}})");
  Json items = Json::object();
  items["balance"] = Json::parse(
      R"({"selector": ".balance", "count": 1, "elements": [{"tag": "div", "cls": "balance", "text": "R$ 12.345,67"}]})");
  // The second element holds an e-mail address among its classes and an eight-digit number in its
  // text. They are there for the masking test and don't affect the verdict.
  items["bet_button"] = Json::parse(R"({"selector": "button.btn.bet", "count": 2, "elements": [
      {"tag": "button", "cls": "btn bet", "text": "Apostar 1,00 BRL"},
      {"tag": "button", "cls": "btn bet user-joao@example.com", "text": "conta 12345678"}]})");
  items["game_message"] = Json::parse(R"({"selector": "x", "count": 0, "elements": []})");
  return Json{{"url", "http://game.test/g/?token=abc&user=joao"},
              {"host", "game.test"},
              {"items", items},
              {"panels", {panel, panel}},
              {"balance", "R$ 12.345,67"},
              {"recent", {2.35, 1.0}}};
}

// Wraps a survey in the other facts a check needs. The frame address carries both a query and a
// fragment, so that the report has to cut both.
PageCheckInput input(const Json& survey) {
  PageCheckInput in;
  in.devtools = Json{{"Browser", "Chrome/120"}};
  in.frame_url = "http://game.test/g/?token=abc&user=joao#x";
  in.survey = survey;
  in.clock_mode = "worker";
  return in;
}

// Missing things come in two grades. A ✗ marks something betting needs and goes into missing(); a
// "!" marks a feature that is switched off, and it stays out of that list.
TEST(PageCheck, VerdictFromTheSurvey) {
  Json house = {{"balance_selector", ".balance"}};
  const PageMap map = PageMap::for_house(house);
  const PageCheck ok = page_check(input(matching_survey()), map);
  EXPECT_TRUE(ok.passed());
  for (const auto& l : ok.lines) EXPECT_EQ(l.mark, CheckLine::Mark::found) << check_line_text(l);

  // A missing bet button is needed; a missing balance and list only switch features off.
  Json s = matching_survey();
  // Index 1 in the survey is "painel 2" in the text, which numbers panels from 1.
  s["panels"][1]["bet"] = nullptr;
  s["balance"] = nullptr;
  s["recent"] = nullptr;
  const PageCheck bad = page_check(input(s), map);
  // Just the button is listed, although the balance and the recent rounds are gone as well.
  EXPECT_EQ(bad.missing(), std::vector<std::string>{"painel 2 · botão de aposta"});
  std::string all;
  for (const auto& l : bad.lines) all += check_line_text(l) + "\n";
  EXPECT_NE(all.find("  ✗ painel 2 · botão de aposta: botão de aposta (\"button.btn.bet\") não encontrado\n"),
            std::string::npos)
      << all;
  // A warning also says what stops working and where the selector came from. This map was built
  // without origins, so the source reads simply "houses.json"; the bet button above uses a default
  // and names no file.
  EXPECT_NE(
      all.find("  ! saldo da casa: saldo (\".balance\") não encontrado → sem o saldo ficam desligados a "
               "espera por recusa, o acerto pelo saldo e a verificação \"⚠️ saldo da casa\" [seletor "
               "\".balance\" de "
               "houses.json]\n"),
      std::string::npos)
      << all;
  EXPECT_NE(all.find("  ! últimas rodadas:"), std::string::npos) << all;

  // No game frame: one ✗ line.
  PageCheckInput none = input(Json());
  none.frame_url.clear();
  const PageCheck gone = page_check(none, map);
  EXPECT_EQ(gone.missing(), std::vector<std::string>{"frame do jogo"});
}

// A cheaper test on bare counts, with the same split as the full check: both panels' buttons and
// inputs are required, payouts and balance are not. A count of 2.0 is as good as 2, and null
// counts as not enough.
TEST(PageCheck, QuickLookNeedsWhatTheCheckNeeds) {
  const Json all = {{"bet_buttons", 2},     {"stake_inputs", 2}, {"target_inputs", 2},
                    {"cashout_buttons", 2}, {"payouts", 1},      {"balance", "R$ 10,00"}};
  struct Case {
    const char* key;
    Json value;
    bool passed;
  };
  const std::vector<Case> cases = {
      {"payouts", 0, true},           {"balance", "", true},           {"bet_buttons", 1, false},
      {"stake_inputs", 1, false},     {"target_inputs", 0, false},     {"cashout_buttons", 1, false},
      {"cashout_buttons", 2.0, true}, {"bet_buttons", nullptr, false},
  };
  EXPECT_TRUE(quick_look_passed(all));
  // Missing counts fail the look instead of being passed over.
  EXPECT_FALSE(quick_look_passed(Json::object()));
  for (const auto& c : cases) {
    // Starts from a full copy each time, so a case changes exactly one key.
    Json probe = all;
    probe[c.key] = c.value;
    EXPECT_EQ(quick_look_passed(probe), c.passed) << c.key << " = " << c.value.dump();
  }
}

// The report goes to support, so it must stay useful without giving the player away. Balance
// digits become "#" with the punctuation kept, which still shows the number's format. Addresses
// lose their query and fragment, while e-mails and long digit runs become placeholders. Bet
// amounts stay readable.
TEST(PageCheck, ReportMasksWhatIsPrivate) {
  Json house = {{"balance_selector", ".balance"}};
  const PageMap map = PageMap::for_house(house);
  const PageCheckInput in = input(matching_survey());
  const Json report = page_check_report(in, page_check(in, map), map);
  EXPECT_EQ(report["frame"], "http://game.test/g/");
  EXPECT_EQ(report["items"]["balance"]["elements"][0]["text"], "R$ ##.###,##");
  EXPECT_EQ(report["items"]["bet_button"]["elements"][1]["classes"], "btn bet <e-mail>");
  EXPECT_EQ(report["items"]["bet_button"]["elements"][1]["text"], "conta <número>");
  EXPECT_EQ(report["items"]["bet_button"]["elements"][0]["text"], "Apostar 1,00 BRL");
  // Searches the whole report, so private text that leaks through a field not checked above is
  // caught as well.
  const std::string text = report.dump();
  for (const char* secret : {"12.345,67", "token", "joao", "12345678"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;

  EXPECT_EQ(mask_digits("R$ 1.234,56"), "R$ #.###,##");
  // Digit groups in an amount are short, "1", "234" and "50", so it is kept, unlike the unbroken
  // "12345678" above.
  EXPECT_EQ(mask_private("Sacar 1.234,50 BRL"), "Sacar 1.234,50 BRL");
  EXPECT_EQ(address_without_query("https://a.test/x#frag"), "https://a.test/x");
}

}  // namespace
}  // namespace quorvane::test
