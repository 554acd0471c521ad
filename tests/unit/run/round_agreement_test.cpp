// The live run and the backtest play one round's sequence: on the same crash values and the same
// cloud values they ask the same gates with the same verdicts, draw the same pairs, stake the same
// and book the same outcomes. A gate that only one of them asks fails the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "backtest.h"
#include "cashout_rule.h"
#include "console_log.h"
#include "crash_handler.h"
#include "game_page.h"
#include "local_http_server.h"
#include "number_text.h"
#include "run_events.h"
#include "run_listeners.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

const Json SCHEDULE = Json::parse(R"([
  {"b1_stake": 1, "b1_target": 1.5, "b2_stake": 1, "b2_target": 3.0},
  {"b1_stake": 2, "b1_target": 1.5, "b2_stake": 2, "b2_target": 3.0},
  {"b1_stake": 4, "b1_target": 1.5, "b2_stake": 4, "b2_target": 3.0}])");

// A game page that pays what the recorded crash says: each placed bet's watcher clicked where the
// operator's rule clicks below the crash, or saw its bet lost.
class RecordedPage : public GamePage {
 public:
  PanelProgramming set_panel(int idx, double stake, double target, int, int) override {
    targets[idx] = target;
    PanelProgramming r;
    r.ok = true;
    r.mode_after = PanelMode::manual;
    r.jitter_ms = 500;
    return r;
  }
  CashoutArming arm_cashout(int, double, double) override { return CashoutArming{true}; }
  CashoutPeek peek_cashout_state(int idx) override {
    const auto at = watcher_cashout(targets[idx], crash);
    CashoutPeek p;
    p.found = true;
    p.button = ButtonState::bet;
    p.watcher = WatcherState{};
    p.watcher->bet = at ? WatcherBet::clicked : WatcherBet::ended;
    p.watcher->target = targets[idx];
    p.watcher->accepted = true;
    p.watcher->flight_mult = at ? *at : std::max(1.0, crash - 0.01);
    if (at) {
      WatcherReading r;
      r.clicked = true;
      r.mult = *at;
      r.target = PageNumber{targets[idx], plain_double(targets[idx])};
      CashoutLeft left;
      left.mult = *at;
      left.since_ms = 20;
      left.quiet_ms = 0;
      left.confirm_ms = 300;
      left.resolution = 0.01;
      r.left = left;
      p.result = r;
    }
    return p;
  }
  BetCancel cancel_bet_click(int) override { return BetCancel{BetClickState::cancelled}; }
  QueuedBetCancel cancel_queued_bet(int) override { return QueuedBetCancel{true}; }

  double crash = 1.0;
  double targets[2] = {0, 0};
};

// A run's decisions in order, each in a line: the gates' verdicts, the pairs drawn and the
// outcomes booked.
void note(std::vector<std::string>& out, const RunEvent& e) {
  if (const auto* g = std::get_if<GateEvent>(&e)) {
    out.push_back(std::string(gate_name(g->verdict.gate)) + (g->verdict.allows ? " lets" : " holds"));
  } else if (const auto* p = std::get_if<PairProgrammed>(&e)) {
    out.push_back("pair row " + std::to_string(p->row) + ": " + fixed(p->p0.stake, 2) + "@" +
                  plain_double(p->p0.target) + " " + fixed(p->p1.stake, 2) + "@" +
                  plain_double(p->p1.target));
  } else if (const auto* s = std::get_if<PairSettled>(&e)) {
    out.push_back(std::string("settled ") + outcome_word(s->outcome) + " " + fixed(s->pnl_change, 2) +
                  " day " + fixed(s->daily_pnl, 2));
  }
}

struct Round {
  double crash;
  const char* zgap;  // the cloud's colour for the round
};

// The live handler against the recorded page and a cloud that answers with the rounds' colours.
std::vector<std::string> live_decisions(const std::vector<Round>& rounds, const Json& settings,
                                        double ceiling, const UserLimits& limits) {
  std::vector<std::string> seen;
  size_t at = 0;
  LocalHttpServer cloud;
  cloud.server.Get("/api/v1/zgap/state", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"color", rounds[at].zgap}}.dump(), "application/json");
  });
  cloud.server.Post("/api/v1/operator/state", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok": true})", "application/json");
  });
  cloud.start();

  auto clock = std::make_shared<ManualClock>(2026, 1, 5, 0, 0, 0);
  auto page = std::make_shared<RecordedPage>();
  RunContext ctx;
  ctx.cloud_url = cloud.url("");
  ctx.api_key = "qvo_test_key";
  ctx.clock = clock;
  ctx.page = page;
  ctx.max_stake = MaxStake{ceiling, ""};
  ctx.events.reset({std::make_shared<RunEventFunction>([&seen](const RunEvent& e) { note(seen, e); })});
  {
    auto run = ctx.run.lock();
    run->engine = std::make_unique<StrategyEngine>(SCHEDULE, Json(1.0));
    run->state = settings;
    run->state["enabled"] = true;
    run->zgap_color = Json(rounds.front().zgap);
    run->user_limits = limits;
  }
  for (at = 0; at < rounds.size(); ++at) {
    if (at > 0) {
      clock->advance(10.0);
      // The heartbeat's colour: the last round's.
      ctx.run.lock()->zgap_color = Json(rounds[at - 1].zgap);
    }
    page->crash = rounds[at].crash;
    handle_crash(ctx, rounds[at].crash);
  }
  return seen;
}

std::vector<std::string> backtest_decisions(const std::vector<Round>& rounds, const Json& settings,
                                            double ceiling, const UserLimits& limits) {
  std::vector<std::string> seen;
  BacktestOptions o;
  o.schedule = SCHEDULE;
  o.settings = settings;
  o.zgap = rounds.front().zgap;
  o.max_stake = MaxStake{ceiling, ""};
  o.limits = limits;
  o.listener = [&seen](const RunEvent& e) { note(seen, e); };
  Backtest bt(o);
  for (const auto& r : rounds) {
    CrashRecord rec;
    rec.value = r.crash;
    rec.zgap = r.zgap;
    bt.feed(rec);
  }
  return seen;
}

TEST(RoundAgreement, LiveRunAndBacktestTakeTheSameDecisions) {
  // Wins, a lost cycle, red rounds, the third row above the ceiling.
  const std::vector<Round> rounds = {
      {1.00, "green"}, {5.00, "green"}, {1.20, "green"}, {1.10, "red"},   {1.60, "green"},
      {1.00, "green"}, {1.00, "green"}, {2.00, "green"}, {40.0, "green"}, {1.30, "green"},
      {1.00, "green"}, {1.00, "red"},   {3.50, "green"}, {1.00, "green"}, {1.00, "green"},
  };
  struct Case {
    const char* name;
    Json settings;
    double ceiling;
    UserLimits limits;
  };
  auto limits = [](std::optional<double> loss, std::optional<double> profit,
                   std::optional<long long> streak) {
    UserLimits l;
    l.loss_brl = loss;
    l.profit_brl = profit;
    l.losing_pairs = streak;
    return l;
  };
  const Case cases[] = {
      {"the cloud's defaults", Json::object(), DEFAULT_MAX_STAKE_BRL},
      {"a ceiling below the third row", Json::object(), 3.5},
      {"a shadow cooldown after a lost cycle",
       Json{{"cooldown_n_misses", 1},
            {"cooldown_mode", "shadow"},
            {"cooldown_value", 3},
            {"cooldown_k_min", 1}},
       DEFAULT_MAX_STAKE_BRL},
      {"observe three rounds", Json{{"observe_mode", "rounds"}, {"observe_n_rounds", 3}},
       DEFAULT_MAX_STAKE_BRL},
      {"a tail in the last five", Json{{"tail_enabled", true}, {"tail_window_n", 5}}, DEFAULT_MAX_STAKE_BRL},
      {"the daily cap", Json{{"cap_diario_limit", 4}}, DEFAULT_MAX_STAKE_BRL},
      {"outside the operating window", Json{{"op_window_start", "00:01"}, {"op_window_end", "23:59"}},
       DEFAULT_MAX_STAKE_BRL},
      {"a loss limit of R$ 5", Json::object(), DEFAULT_MAX_STAKE_BRL, limits(5.0, {}, {})},
      {"a profit target of R$ 1", Json::object(), DEFAULT_MAX_STAKE_BRL, limits({}, 1.0, {})},
      {"two losing pairs in a row", Json::object(), DEFAULT_MAX_STAKE_BRL, limits({}, {}, 2)},
      {"every limit, with a shadow cooldown",
       Json{{"cooldown_n_misses", 1},
            {"cooldown_mode", "shadow"},
            {"cooldown_value", 3},
            {"cooldown_k_min", 1}},
       DEFAULT_MAX_STAKE_BRL, limits(12.0, 30.0, 3)},
  };
  ConsoleCapture console;  // the live run's lines
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto live = live_decisions(rounds, c.settings, c.ceiling, c.limits);
    const auto replayed = backtest_decisions(rounds, c.settings, c.ceiling, c.limits);
    EXPECT_EQ(replayed, live);
    EXPECT_GT(live.size(), rounds.size());  // the run got as far as its gates
    // A limit that is set stops the day somewhere in these rounds.
    if (c.limits.loss_brl || c.limits.profit_brl || c.limits.losing_pairs) {
      const bool held = std::any_of(live.begin(), live.end(), [](const std::string& l) {
        return l.find("_limit holds") != std::string::npos ||
               l.find("profit_target holds") != std::string::npos ||
               l.find("losing_streak holds") != std::string::npos;
      });
      EXPECT_TRUE(held);
    }
  }
}

}  // namespace
}  // namespace quorvane::test
