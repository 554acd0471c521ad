// Two ordinary events of a bettor's day, in real Chromium against the simulated house, judged by
// the house's ledger and the heartbeats:
// - the operator killed (SIGKILL) while a pair is out and started again on the same HOME and
//   journal: the pair out is settled once from what the house did, the day goes on at the row
//   the house's outcome calls for, and no heartbeat reports a P&L the books do not hold;
// - the house page reloaded while a pair flies: the pair is cashed out on the new frame.
// Also a start after the dashboard's new session (the engine starts fresh) and a restart near
// the daily cap (the cap holds over both runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cashout_rule.h"
#include "chromium.h"
#include "operator_process.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// The default tenant with a schedule that doubles over three rows at unit R$ 2: row 0 bets
// R$ 2 + 2, row 1 R$ 4 + 4, row 2 R$ 8 + 8, targets 1.5 and 3.0.
std::string tenants(const Json& state_extra = Json::object()) {
  Json t = SimProcess::default_tenants();
  Json& tenant = t["tenants"][0];
  tenant["state"]["unit_brl"] = 2.0;
  tenant["state"].update(state_extra);
  Json schedule = Json::array();
  for (int stake : {1, 2, 4})
    schedule.push_back(
        Json{{"b1_stake", stake}, {"b1_target", 1.5}, {"b2_stake", stake}, {"b2_target", 3.0}});
  tenant["strategies"][0]["schedule"] = schedule;
  return to_json_text(t);
}

// The operator's pairs at the house, by round: the two bets of each round, panel 0 first.
struct HousePair {
  long long round = 0;
  std::vector<Json> bets;
  bool settled() const {
    for (const auto& b : bets)
      if (b.at("status") != "cashed" && b.at("status") != "lost") return false;
    return true;
  }
  double stake(int panel) const {
    for (const auto& b : bets)
      if (b.at("panel") == panel) return b.at("stake").get<double>();
    return 0.0;
  }
  double net() const {
    double n = 0.0;
    for (const auto& b : bets) n += b.at("payout").get<double>() - b.at("stake").get<double>();
    return n;
  }
};

std::vector<HousePair> pairs_of(const Json& ledger) {
  std::map<long long, HousePair> by_round;
  for (const auto& b : ledger.at("bets")) {
    if (b.at("status") == "cancelled") continue;
    HousePair& p = by_round[b.at("round_id").get<long long>()];
    p.round = b.at("round_id").get<long long>();
    p.bets.push_back(b);
  }
  std::vector<HousePair> out;
  for (auto& [round, p] : by_round) {
    std::sort(p.bets.begin(), p.bets.end(), [](const Json& a, const Json& b) {
      return a.at("panel").get<int>() < b.at("panel").get<int>();
    });
    out.push_back(p);
  }
  return out;
}

// The house's net after each settled pair, in cents: the only P&Ls the books may hold.
std::set<long long> nets_after_each_pair(const Json& ledger) {
  std::set<long long> out;
  double net = 0.0;
  for (const auto& p : pairs_of(ledger)) {
    if (!p.settled()) break;
    net += p.net();
    out.insert(std::llround(net * 100.0));
  }
  return out;
}

class RestartReload : public ::testing::Test {
 protected:
  void start(SimulatedRun setup) {
    setup.seed = 7;
    start_simulated_run(setup, sim_, op_);
    // Every flight ends below both targets unless a test says otherwise.
    lose_from_now();
  }
  void lose_from_now(std::vector<double> first = {}) {
    std::vector<double> values = first;
    values.resize(first.size() + 20, 1.2);
    sim_->post("/control/game/next_crash", Json{{"values", values}});
  }

  std::vector<HousePair> pairs() const { return pairs_of(sim_->ledger()); }
  Json heartbeats() const { return sim_->get("/control/heartbeats"); }

  // Waits until the house holds `n` pairs, the last one waiting for its flight (both bets in,
  // the watchers armed) in the betting phase.
  void wait_pair_waiting(size_t n) {
    ASSERT_TRUE(SimProcess::wait_until(
        [&] {
          const auto ps = pairs();
          if (ps.size() < n || ps[n - 1].bets.size() < 2) return false;
          for (const auto& b : ps[n - 1].bets)
            if (b.at("status") != "waiting") return false;
          const Json r = sim_->round();
          return r.at("phase") == "betting" && r.at("round_id") == ps[n - 1].round &&
                 op_->count("    armed P0@") >= n;
        },
        120))
        << sim_->ledger().dump() << op_->output();
  }

  // The user's reload of the house page; waits until the new game frame is up.
  void reload_house_page() {
    const Json frame = wait_for_target_url("spribegaming", 5.0, "iframe");
    ASSERT_FALSE(frame.is_null());
    const Json house = wait_for_target([](const Json& t) {
      return t.value("type", "") == "page" && t.value("url", "").find("/house/VOREDA") != std::string::npos;
    });
    ASSERT_FALSE(house.is_null());
    target_call(house, "Page.reload");
    ASSERT_FALSE(wait_for_target(
                     [&](const Json& t) {
                       return t.value("type", "") == "iframe" &&
                              t.value("url", "").find("spribegaming") != std::string::npos &&
                              t.value("id", "") != frame.value("id", "");
                     },
                     20.0)
                     .is_null());
  }

  // Kills the operator, lets `round` crash at the house without it, starts it again.
  void restart_after(long long round, const std::function<void()>& while_down = {}) {
    op_->kill_now();
    if (while_down) while_down();
    ASSERT_TRUE(SimProcess::wait_until(
        [&] { return sim_->round().at("round_id").get<long long>() > round && pairs().back().settled(); },
        120));
    restart_at_ = op_->output().size();
    heartbeats_at_restart_ = heartbeats().size();
    op_->start_again();
    ASSERT_TRUE(SimProcess::wait_until(
        [&] { return after_restart().find("operator rodando.") != std::string::npos; }, 60))
        << op_->output();
  }
  std::string after_restart() const { return op_->output().substr(restart_at_); }

  // Holds the operator back with a red z-gap, lets its last pair settle and a heartbeat follow.
  void settle_and_hold() {
    sim_->post("/control/zgap", Json{{"color", "red"}});
    ASSERT_TRUE(op_->wait_for_output("z-gap=red → não aposta", 120)) << op_->output();
    const size_t held = op_->count("z-gap=red → não aposta");
    ASSERT_TRUE(SimProcess::wait_until([&] { return op_->count("z-gap=red → não aposta") > held; }, 120));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // a heartbeat after it
  }

  void expect_books_equal_the_house() {
    const Json hbs = heartbeats();
    ASSERT_FALSE(hbs.empty());
    EXPECT_NEAR(hbs.back().at("daily_pnl_brl").get<double>(), sim_->ledger().at("net").get<double>(), 0.005)
        << sim_->ledger().dump() << op_->output();
  }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<OperatorProcess> op_;
  Port9222Lock port_lock_;
  size_t restart_at_ = 0;
  size_t heartbeats_at_restart_ = 0;
};

// The operator killed with row 1's pair waiting for its flight, moments after it was placed: the
// heartbeat that would tell the cloud of the first pair's loss may not have gone yet, so the cloud
// can still report round 0 and no P&L. Same frame: the watchers in the page go on without it and
// cash panel 0 at its target, panel 1 rides to the crash at 2.0. Page reloaded while it is down:
// nobody cashes anything, and only the balance tells.
class KilledWithAPairOut : public RestartReload, public ::testing::WithParamInterface<bool> {
 protected:
  bool reloaded() const { return GetParam(); }
};

TEST_P(KilledWithAPairOut, TheDayGoesOnWhereTheHouseLeftIt) {
  SimulatedRun setup;
  setup.tenants_json = tenants();
  setup.game_config = Json{{"betting_ms", 3000}};
  if (reloaded()) setup.house_extra = Json{{"balance_selector", ".balance"}};
  start(setup);

  wait_pair_waiting(2);
  auto ps = pairs();
  ASSERT_EQ(ps[0].stake(0), 2.0);
  ASSERT_EQ(ps[1].stake(0), 4.0) << "row 1 after the first pair lost";
  const long long round = ps[1].round;
  lose_from_now({2.0});
  ASSERT_EQ(sim_->round().at("phase"), "betting") << "the pair's flight took off already";

  restart_after(round, [&] {
    if (reloaded()) reload_house_page();
  });
  ps = pairs();
  ASSERT_GE(ps.size(), 2u);
  EXPECT_EQ(ps[1].bets[0].at("status"), reloaded() ? "lost" : "cashed") << sim_->ledger().dump();
  EXPECT_EQ(ps[1].bets[1].at("status"), "lost");

  // The next pair: row 2, as the house's record calls for (the pair out did not win both).
  ASSERT_TRUE(SimProcess::wait_until([&] { return pairs().size() >= 3 && pairs()[2].bets.size() == 2; }, 120))
      << op_->output();
  ps = pairs();
  EXPECT_EQ(ps[2].stake(0), 8.0) << after_restart();
  EXPECT_EQ(ps[2].stake(1), 8.0);
  bool took_up = false;
  for (const auto& l : op_->lines())
    if (l.rfind("[engine] retomado", 0) == 0) took_up = true;
  EXPECT_TRUE(took_up) << after_restart();

  settle_and_hold();
  expect_books_equal_the_house();
  // Every heartbeat of the new run reports a P&L the books held at some point: the day's before
  // the pair out was settled, or after a pair. Never a wiped one.
  const std::set<long long> held = nets_after_each_pair(sim_->ledger());
  const Json hbs = heartbeats();
  ASSERT_GT(hbs.size(), heartbeats_at_restart_);
  for (size_t i = heartbeats_at_restart_; i < hbs.size(); ++i)
    EXPECT_TRUE(held.count(std::llround(hbs[i].at("daily_pnl_brl").get<double>() * 100.0)))
        << "heartbeat " << i << ": " << hbs[i].dump() << " " << sim_->ledger().dump();
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Frame, KilledWithAPairOut, ::testing::Values(false, true), [](const auto& info) {
  return info.param ? "PageReloadedBalanceShown" : "SameFrame";
});

// The user reloads the house page a moment after take-off, before either target. The flight
// goes at the real game's pace; the new frame shows the pair flying, with its cash-out offered.
class ReloadWhileFlying : public RestartReload, public ::testing::WithParamInterface<bool> {
 protected:
  bool balance_shown() const { return GetParam(); }
};

TEST_P(ReloadWhileFlying, ThePairIsCashedOutOnTheNewFrame) {
  SimulatedRun setup;
  setup.tenants_json = tenants();
  setup.game_config = Json{{"betting_ms", 3000}};
  if (balance_shown()) setup.house_extra = Json{{"balance_selector", ".balance"}};
  start(setup);

  wait_pair_waiting(1);
  const long long round = pairs()[0].round;
  sim_->post("/control/game/config", Json{{"growth", 0.00006}});
  lose_from_now({3.5});
  ASSERT_EQ(sim_->round().at("phase"), "betting") << "the pair's flight took off already";
  ASSERT_TRUE(SimProcess::wait_until(
      [&] { return sim_->round().at("phase") == "flight" && sim_->round().at("mult").get<double>() >= 1.01; },
      30));
  ASSERT_EQ(sim_->round().at("round_id").get<long long>(), round);
  reload_house_page();
  ASSERT_LT(sim_->round().at("mult").get<double>(), cashout_multiplier(1.5))
      << "the new frame came up after the first target";

  ASSERT_TRUE(
      SimProcess::wait_until([&] { return sim_->round().at("round_id").get<long long>() > round; }, 60));
  sim_->post("/control/game/config", Json{{"growth", 0.0006}});
  const HousePair flown = pairs()[0];
  ASSERT_EQ(flown.round, round);
  for (const auto& b : flown.bets) {
    EXPECT_EQ(b.at("status"), "cashed") << sim_->ledger().dump() << op_->output();
    EXPECT_TRUE(b.at("cashout_mult").is_number() &&
                b.at("cashout_mult").get<double>() >=
                    cashout_multiplier(b.at("target").get<double>()) - 0.005)
        << "cashed where the watcher cashes: " << b.dump();
  }
  EXPECT_GE(op_->count("saque rearmado"), 1u) << op_->output();

  settle_and_hold();
  expect_books_equal_the_house();
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Balance, ReloadWhileFlying, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "BalanceShown" : "NoBalance"; });

// The dashboard's new session while the operator is stopped: the cloud reports round 0 and no
// P&L, the journal shows a day in the middle of a cycle. The engine starts fresh.
TEST_F(RestartReload, AStartAfterANewSessionBeginsAtRowZero) {
  SimulatedRun setup;
  setup.tenants_json = tenants();
  setup.game_config = Json{{"betting_ms", 1500}};
  start(setup);
  wait_pair_waiting(2);
  settle_and_hold();  // row 1's pair lost too: row 2 is due
  ASSERT_EQ(pairs().size(), 2u);
  ASSERT_EQ(op_->interrupt_and_wait(), 0);

  sim_->post("/control/new_session");
  sim_->post("/control/zgap", Json{{"color", "green"}});
  restart_at_ = op_->output().size();
  heartbeats_at_restart_ = heartbeats().size();
  op_->start_again();
  ASSERT_TRUE(SimProcess::wait_until([&] { return pairs().size() >= 3 && pairs()[2].bets.size() == 2; }, 120))
      << op_->output();
  EXPECT_EQ(pairs()[2].stake(0), 2.0) << after_restart();
  EXPECT_EQ(pairs()[2].stake(1), 2.0);

  // The new session's books start from nothing: each heartbeat of the new run reports 0.00 or
  // the net of the pairs it placed.
  settle_and_hold();
  std::set<long long> held = {0};
  double net = 0.0;
  const auto ps = pairs();
  for (size_t i = 2; i < ps.size() && ps[i].settled(); ++i)
    held.insert(std::llround((net += ps[i].net()) * 100.0));
  const Json hbs = heartbeats();
  ASSERT_GT(hbs.size(), heartbeats_at_restart_);
  for (size_t i = heartbeats_at_restart_; i < hbs.size(); ++i)
    EXPECT_TRUE(held.count(std::llround(hbs[i].at("daily_pnl_brl").get<double>() * 100.0)))
        << "heartbeat " << i << ": " << hbs[i].dump() << " " << sim_->ledger().dump();
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

// Three pairs a day, the operator killed with the second out (moments after it was placed, as
// above): the new run places one more, then the cap switches it off on the cloud.
TEST_F(RestartReload, TheDailyCapHoldsOverARestart) {
  SimulatedRun setup;
  setup.tenants_json = tenants(Json{{"cap_diario_limit", 3}});
  setup.game_config = Json{{"betting_ms", 1500}};
  start(setup);
  wait_pair_waiting(2);
  restart_after(pairs()[1].round);
  ASSERT_TRUE(SimProcess::wait_until([&] { return sim_->get("/control/state").at("enabled") == false; }, 120))
      << "the cap never switched the operator off: " << sim_->ledger().dump() << after_restart();
  // Two more rounds without a pair.
  const long long now = sim_->round().at("round_id").get<long long>();
  ASSERT_TRUE(
      SimProcess::wait_until([&] { return sim_->round().at("round_id").get<long long>() >= now + 2; }, 60));
  EXPECT_EQ(pairs().size(), 3u) << sim_->ledger().dump() << after_restart();
  EXPECT_EQ(heartbeats().back().at("cap_diario_count"), 3) << heartbeats().back().dump();
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace quorvane::test
