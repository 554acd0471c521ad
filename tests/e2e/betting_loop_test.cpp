// The terminal operator against the simulated cloud and house in a real headless Chromium:
// what the operator reports must be what the house booked.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <regex>
#include <thread>

#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

struct PlacedPair {
  double stake0, stake1;
};

struct Report {
  std::vector<PlacedPair> armed;                // pairs the operator marked pending, in order
  std::map<int, std::vector<double>> cashouts;  // panel -> clicked multipliers, in order
};

// Reads the operator's console: each "  → P0 ..." line followed by "    armed ..." is a pair
// placed; "    [Pn cashout] clicked @ m×" lines are the cashouts it booked.
Report parse_report(const std::vector<std::string>& lines) {
  static const std::regex placed(R"(^  → P0 R\$([0-9.]+)@\S+ \(True .*\| P1 R\$([0-9.]+)@\S+ \(True )");
  static const std::regex clicked(R"(^    \[P([01]) cashout\] clicked @ ([0-9.]+)×)");
  Report r;
  std::smatch m;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (std::regex_search(lines[i], m, placed) && i + 1 < lines.size() &&
        lines[i + 1].rfind("    armed P0@", 0) == 0) {
      r.armed.push_back({std::stod(m[1]), std::stod(m[2])});
    } else if (std::regex_search(lines[i], m, clicked)) {
      r.cashouts[std::stoi(m[1])].push_back(std::stod(m[2]));
    }
  }
  return r;
}

struct Booked {
  std::map<long long, std::map<int, Json>> rounds;  // round id -> panel -> bet
  int bets = 0;
  int max_per_panel = 0;  // more than 1 means a pair was booked twice in one round
};

Booked booked(const Json& ledger) {
  Booked b;
  std::map<std::pair<long long, int>, int> seen;
  for (const auto& bet : ledger.at("bets")) {
    if (bet.value("status", "") == "cancelled") continue;
    long long rid = bet.at("round_id").get<long long>();
    int panel = bet.at("panel").get<int>();
    b.rounds[rid][panel] = bet;
    b.max_per_panel = std::max(b.max_per_panel, ++seen[{rid, panel}]);
    ++b.bets;
  }
  return b;
}

bool cashed(const Json& bet) { return bet.contains("cashout_mult") && !bet["cashout_mult"].is_null(); }

class BettingLoopTest : public ::testing::Test {
 protected:
  void start(Json tenant_state = Json::object()) {
    Json tenants = SimProcess::default_tenants();
    for (auto it = tenant_state.begin(); it != tenant_state.end(); ++it)
      tenants["tenants"][0]["state"][it.key()] = it.value();
    SimulatedRun setup;
    setup.seed = 7;
    setup.tenants_json = tenants.dump();
    // The operator places within tens of milliseconds of a crash: a shorter betting phase only
    // brings the rounds sooner.
    setup.game_config = Json{{"betting_ms", 1200}};
    start_simulated_run(setup, sim_, op_);
  }

  Json ledger() const { return sim_->get("/control/game/ledger"); }
  long long round_id() const { return sim_->get("/control/game/round").at("round_id").get<long long>(); }

  // Waits until `n` more rounds have ended in the game.
  void wait_rounds(int n, double timeout_s = 300) {
    long long target = round_id() + n;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (round_id() < target) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the game stopped";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  void wait_armed(size_t n, double timeout_s = 300) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (op_->count("    armed P0@") < n) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << op_->output();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // Stops betting with a red z-gap so the pending pair is settled on the next crash, then
  // waits for a heartbeat sent after that settlement.
  double settle_and_read_pnl() {
    sim_->post("/control/zgap", Json{{"color", "red"}});
    size_t before = op_->count("→ não aposta");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (op_->count("z-gap=red → não aposta") == 0 || op_->count("→ não aposta") <= before) {
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    Json hbs = sim_->get("/control/heartbeats");
    return hbs.empty() ? 0.0 : hbs.back().at("daily_pnl_brl").get<double>();
  }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<OperatorProcess> op_;
  Port9222Lock port_lock_;
};

TEST_F(BettingLoopTest, HundredRoundsReconcileWithTheHouseLedger) {
  start();
  wait_armed(100, 1200);
  double pnl = settle_and_read_pnl();
  Json l = ledger();
  Report rep = parse_report(op_->lines());
  Booked b = booked(l);

  // Every pair the operator placed was booked by the house, once, in its own round.
  EXPECT_EQ(b.max_per_panel, 1);
  std::vector<PlacedPair> house_pairs;
  for (const auto& [rid, panels] : b.rounds) {
    ASSERT_EQ(panels.size(), 2u) << "round " << rid << " booked one panel only";
    house_pairs.push_back({panels.at(0).at("stake").get<double>(), panels.at(1).at("stake").get<double>()});
  }
  ASSERT_EQ(house_pairs.size(), rep.armed.size());
  for (size_t i = 0; i < house_pairs.size(); ++i) {
    EXPECT_NEAR(house_pairs[i].stake0, rep.armed[i].stake0, 0.005) << "pair " << i;
    EXPECT_NEAR(house_pairs[i].stake1, rep.armed[i].stake1, 0.005) << "pair " << i;
  }

  // Every cashout the operator reports is in the ledger at that multiplier.
  for (int panel : {0, 1}) {
    std::vector<double> house;
    for (const auto& [rid, panels] : b.rounds)
      if (cashed(panels.at(panel))) house.push_back(panels.at(panel).at("cashout_mult").get<double>());
    const auto& reported = rep.cashouts[panel];
    ASSERT_EQ(reported.size(), house.size()) << "panel " << panel << "\n" << op_->output();
    for (size_t i = 0; i < house.size(); ++i) EXPECT_NEAR(reported[i], house[i], 0.005) << "panel " << panel;
  }

  // The operator's P&L is the house's net result, to the cent.
  EXPECT_NEAR(pnl, l.at("net").get<double>(), 0.005);
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

// Faults and gates: the operator must keep betting after each fault, never book a pair twice,
// and bet nothing while paused, disabled, outside its window or without a green z-gap.
TEST_F(BettingLoopTest, KeepsBettingThroughFaultsAndBetsNothingWhileHeldBack) {
  start();
  wait_armed(3);

  auto bets_now = [&] { return booked(ledger()).bets; };
  // Holds a setting for a few rounds and checks that the house booked nothing meanwhile.
  // The state poll needs up to 3 s to see a change; a pair already placed may still ride.
  auto held_back = [&](const Json& set, const Json& clear, const std::string& line) {
    SCOPED_TRACE(set.dump());
    sim_->post("/control/state", set);
    ASSERT_TRUE(op_->wait_for_output(line, 120)) << op_->output();
    wait_rounds(1);
    int before = bets_now();
    wait_rounds(3);
    EXPECT_EQ(bets_now(), before);
    sim_->post("/control/state", clear);
    size_t armed = op_->count("    armed P0@");
    wait_armed(armed + 1);
  };

  // Paused and disabled crashes are ignored outright: no line, so watch the ledger only.
  for (const auto& [set, clear] : std::vector<std::pair<Json, Json>>{
           {Json{{"paused_reason", "manual"}}, Json{{"paused_reason", nullptr}}},
           {Json{{"enabled", false}}, Json{{"enabled", true}}}}) {
    SCOPED_TRACE(set.dump());
    sim_->post("/control/state", set);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    wait_rounds(1);
    int before = bets_now();
    wait_rounds(3);
    EXPECT_EQ(bets_now(), before);
    sim_->post("/control/state", clear);
    wait_armed(op_->count("    armed P0@") + 1);
  }

  // Outside the operating window: only tomorrow's weekday is allowed.
  {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    int today = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    held_back(Json{{"op_days", std::to_string(today % 7 + 1)}}, Json{{"op_days", "1234567"}},
              "fora da janela (");
  }

  // Without a green z-gap.
  sim_->post("/control/zgap", Json{{"color", "yellow"}});
  ASSERT_TRUE(op_->wait_for_output("z-gap=yellow → não aposta", 120));
  {
    wait_rounds(1);
    int before = bets_now();
    wait_rounds(2);
    EXPECT_EQ(bets_now(), before);
  }
  sim_->post("/control/zgap", Json{{"color", "green"}});
  wait_armed(op_->count("    armed P0@") + 1);

  // Faults: the cloud failing a few polls, the stream dropped in the middle of a round, the
  // game frame reloaded. After each, the operator places pairs again.
  sim_->post("/control/fail", Json{{"path", "/api/v1/operator/state"}, {"status", 500}, {"count", 3}});
  ASSERT_TRUE(op_->wait_for_output("[poll] ", 30));
  wait_armed(op_->count("    armed P0@") + 2);

  sim_->post("/control/game/hold", Json{{"at", 1.2}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  sim_->post("/control/stream/drop");
  sim_->post("/control/game/hold", Json{{"release", true}});
  wait_armed(op_->count("    armed P0@") + 2);

  sim_->post("/control/game/page", Json{{"reload", true}});
  wait_armed(op_->count("    armed P0@") + 2);

  // The daily cap switches the operator off on the cloud.
  {
    size_t placed = op_->count("    armed P0@");
    Json hbs = sim_->get("/control/heartbeats");
    long long today = hbs.back().at("cap_diario_count").get<long long>();
    sim_->post("/control/state", Json{{"cap_diario_limit", today + 2}});
    ASSERT_TRUE(op_->wait_for_output("→ desliga autoclick", 180)) << op_->output();
    // The line is the decision; the switch-off reaches the cloud a moment after it.
    EXPECT_TRUE(
        SimProcess::wait_until([&] { return !sim_->get("/control/state").at("enabled").get<bool>(); }, 30))
        << op_->output();
    EXPECT_GE(op_->count("    armed P0@"), placed);
    int before = bets_now();
    wait_rounds(3);
    EXPECT_EQ(bets_now(), before);
  }

  Booked b = booked(ledger());
  EXPECT_EQ(b.max_per_panel, 1) << "a pair was booked twice in one round";
  // Three rounds have passed since the last pair: it is settled and a heartbeat has told of it.
  // Every fault above, the game frame reloading itself under a pair included, leaves the
  // operator's P&L equal to the house's net.
  Json hbs = sim_->get("/control/heartbeats");
  EXPECT_NEAR(hbs.back().at("daily_pnl_brl").get<double>(), ledger().at("net").get<double>(), 0.005)
      << op_->output();
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace quorvane::test
