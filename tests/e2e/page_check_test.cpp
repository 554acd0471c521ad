// `--check` on the simulated game in real Chromium: the checklist on a game that matches, a
// ✗ line on a game whose bet buttons carry other classes, and the same game passing once the
// user's own houses.json maps the bet button to them. The check touches nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chromium.h"
#include "operator_process.h"
#include "page_check_run.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

struct CheckRun {
  int status = -3;
  std::vector<std::string> items;  // the checklist's lines
  std::string output;
  std::string inputs;  // the game's input values after the check, "a|b|c|d"
  Json saved;          // the --save file
  Json kept;           // the last check kept beside the settings, for the file for support
};

// Runs `quorvane-operator --check --save FILE` on the sim's VOREDA house.
CheckRun run_check(SimProcess& sim, const Json& user_houses = Json()) {
  OperatorProcess::Options o;
  o.cloud_url = sim.cloud_url();
  o.api_key = SimProcess::default_api_key();
  o.house_url = sim.house_url("VOREDA");
  o.house_extra = Json{{"balance_selector", ".balance"}};
  o.user_houses = user_houses;
  TempDir dir;
  const std::string save = dir.file("check.json");
  o.args = {"--check", "--save", save};
  OperatorProcess op(o);
  CheckRun r;
  r.status = op.wait_exit(120);
  r.output = op.output();
  for (const auto& e : std::filesystem::recursive_directory_iterator(op.home()))
    if (e.path().filename() == LAST_CHECK_FILE) r.kept = Json::parse(read_file(e.path().string()));
  bool in_list = false;
  for (const auto& l : op.lines()) {
    if (l == "verificação da página do jogo:")
      in_list = true;
    else if (in_list && l.rfind("  ", 0) == 0)
      r.items.push_back(l);
    else if (in_list)
      in_list = false;
  }
  const Json frame = wait_for_target_url("spribegaming", 15.0, "iframe");
  if (!frame.is_null())
    r.inputs = target_eval(frame,
                           "Array.prototype.map.call(document.querySelectorAll('input'), "
                           "function (e) { return e.value; }).join('|')")
                   .get<std::string>();
  std::ifstream f(save);
  std::stringstream ss;
  ss << f.rdbuf();
  if (!ss.str().empty()) r.saved = Json::parse(ss.str());
  return r;
}

bool has_line(const CheckRun& r, const std::string& start) {
  for (const auto& l : r.items)
    if (l.rfind(start, 0) == 0) return true;
  return false;
}

TEST(PageCheck, ListsWhatItFindsAndTouchesNothing) {
  Port9222Lock port_lock;
  SimProcess::Options so;
  so.fast = true;
  so.game = false;  // the rounds stand still: nothing moves the inputs but the check
  SimProcess sim(so);

  // The game as the operator expects it.
  {
    const CheckRun r = run_check(sim);
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_GE(r.items.size(), 14u) << r.output;
    for (const auto& l : r.items) EXPECT_EQ(l.rfind("  ✓ ", 0), 0u) << l << "\n" << r.output;
    EXPECT_TRUE(has_line(r, "  ✓ saldo da casa: \"R$ 1.000,00\", valor lido 1000.00")) << r.output;
    EXPECT_TRUE(has_line(r, "  ✓ painel 2 · botão de aposta: \"Apostar 1,00 BRL\", valor lido 1.00"))
        << r.output;
    EXPECT_TRUE(has_line(r, "  ✓ painel 1 · abas Aposta/Automático: ativa: Aposta")) << r.output;
    EXPECT_TRUE(has_line(r, "  ✓ frame do jogo: aviator-next.spribegaming.test:")) << r.output;
    EXPECT_EQ(r.output.find("auto-gesture"), std::string::npos) << r.output;
    EXPECT_TRUE(sim.ledger().at("bets").empty()) << sim.ledger().dump();
    EXPECT_EQ(r.inputs, "1.00|2.00|1.00|2.00");

    // The file for support: the frame without its query, the balance's digits masked.
    ASSERT_TRUE(r.saved.is_object()) << r.output;
    // The same report is kept beside the settings for the file for support.
    EXPECT_EQ(r.kept, r.saved);
    EXPECT_EQ(r.saved.at("frame"), sim.game_url());
    EXPECT_EQ(r.saved.at("passed"), true);
    EXPECT_EQ(r.saved.at("items").at("bet_button").at("count"), 2);
    EXPECT_EQ(r.saved.at("items").at("bet_button").at("elements").at(0).at("tag"), "button");
    EXPECT_EQ(r.saved.at("items").at("balance").at("elements").at(0).at("text"), "R$ #.###,##");
    EXPECT_EQ(r.saved.dump().find("1.000,00"), std::string::npos) << r.saved.dump(2);
    EXPECT_EQ(r.saved.dump().find("operator=VOREDA"), std::string::npos) << r.saved.dump(2);
  }

  // The bet buttons carry other classes: betting's button is not found.
  sim.post("/control/game/page", Json{{"bet_class", "qv-bet-button"}});
  {
    const CheckRun r = run_check(sim);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(
        has_line(r, "  ✗ painel 1 · botão de aposta: botão de aposta (\"button.btn.bet\") não encontrado"))
        << r.output;
    EXPECT_TRUE(has_line(r, "  ✓ painel 1 · valor da aposta:")) << r.output;
    EXPECT_NE(r.output.find("resultado: falta o que a aposta precisa (painel 1 · botão de aposta, painel 2 · "
                            "botão de aposta)"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.saved.at("passed"), false);
  }

  // The user maps the bet button to its new class in their own houses.json.
  {
    const Json mine = {{"VOREDA", {{"selectors", {{"bet_button", "button.qv-bet-button"}}}}}};
    const CheckRun r = run_check(sim, mine);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto& l : r.items) EXPECT_EQ(l.rfind("  ✓ ", 0), 0u) << l << "\n" << r.output;
    EXPECT_TRUE(has_line(r,
                         "  ✓ painel 1 · botão de aposta: \"Apostar 1,00 BRL\", valor lido 1.00 [seletor "
                         "\"button.qv-bet-button\" de "))
        << r.output;
    EXPECT_NE(r.output.find("/.quorvane-operator-voreda/houses.json]"), std::string::npos) << r.output;
    EXPECT_TRUE(sim.ledger().at("bets").empty()) << sim.ledger().dump();
  }

  // The game drawn the other way (messages appended, buttons replaced, no grouping, the
  // balance in a wallet) with the user's file naming the wallet: everything is there.
  sim.post(
      "/control/game/page",
      Json{{"bet_class", nullptr},
           {"variant",
            {{"message", "appended"}, {"button", "replaced"}, {"grouping", false}, {"balance", "wallet"}}}});
  {
    const Json mine = {{"VOREDA", {{"balance_selector", ".wallet-amount"}}}};
    const CheckRun r = run_check(sim, mine);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const auto& l : r.items) EXPECT_EQ(l.rfind("  ✓ ", 0), 0u) << l << "\n" << r.output;
    EXPECT_TRUE(has_line(r, "  ✓ saldo da casa: \"1000.00\", valor lido 1000.00")) << r.output;
  }
}

}  // namespace
}  // namespace quorvane::test
