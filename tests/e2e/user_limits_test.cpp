// The user's own limits on the day, in real Chromium against the simulated house, judged by the
// house's ledger to the cent:
// - the loss limit stops a losing progression before the house's net for the day would pass it,
//   and stays in force over a SIGKILL and a start again and over the dashboard's new session,
//   until the user raises it in config.json;
// - the profit target stops the day once the house's net reaches it, and the losing streak after
//   that many losing pairs; each holds over a start again, and --unlock lifts it for the running
//   operator;
// - a pair a killed run left out counts in the day as the house settled it once the next run
//   has taken it up, whether the session goes on or a new one started meanwhile.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "operator_process.h"
#include "sim_process.h"
#include "test_paths.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// The default tenant with a schedule that doubles over three rows at unit R$ 2: row 0 bets
// R$ 2 + 2, row 1 R$ 4 + 4, row 2 R$ 8 + 8, targets 1.5 and 3.0.
std::string tenants() {
  Json t = SimProcess::default_tenants();
  Json& tenant = t["tenants"][0];
  tenant["state"]["unit_brl"] = 2.0;
  Json schedule = Json::array();
  for (int stake : {1, 2, 4})
    schedule.push_back(
        Json{{"b1_stake", stake}, {"b1_target", 1.5}, {"b2_stake", stake}, {"b2_target", 3.0}});
  tenant["strategies"][0]["schedule"] = schedule;
  return to_json_text(t);
}

int64_t cents(double brl) { return std::llround(brl * 100.0); }

// An amount as the console writes it: "R$ -12,00", with a sign "R$ +10,30".
std::string reais(int64_t c, bool sign = false) {
  const int64_t a = std::llabs(c);
  std::string frac = std::to_string(a % 100);
  if (frac.size() < 2) frac = "0" + frac;
  return std::string("R$ ") + (c < 0 ? "-" : sign ? "+" : "") + std::to_string(a / 100) + "," + frac;
}

// The amount after `marker` in `text` ("... o par de R$ 16,00 ..."), in cents; none when absent.
std::optional<int64_t> amount_after(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const char* p = text.c_str() + at + marker.size();
  if (std::string(p, 3) != "R$ ") return std::nullopt;
  p += 3;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  char* end = nullptr;
  const long long whole = std::strtoll(p, &end, 10);
  if (end == p || *end != ',') return std::nullopt;
  const long long frac = std::strtoll(end + 1, nullptr, 10);
  const int64_t c = whole * 100 + frac;
  return negative ? -c : c;
}

// The operator's pairs at the house in the order placed, each its round's bets not cancelled.
struct HousePair {
  long long round = 0;
  int bets = 0;
  bool settled = true;
  int64_t stakes = 0, net = 0;  // cents
};

std::vector<HousePair> pairs_of(const Json& ledger) {
  std::map<long long, HousePair> by_round;
  for (const auto& b : ledger.at("bets")) {
    if (b.at("status") == "cancelled") continue;
    HousePair& p = by_round[b.at("round_id").get<long long>()];
    p.round = b.at("round_id").get<long long>();
    p.bets += 1;
    if (b.at("status") != "cashed" && b.at("status") != "lost") p.settled = false;
    p.stakes += cents(b.at("stake").get<double>());
    p.net += cents(b.at("payout").get<double>()) - cents(b.at("stake").get<double>());
  }
  std::vector<HousePair> out;
  for (const auto& [round, p] : by_round) out.push_back(p);
  return out;
}

// The house's net for the day: payout less stake over every bet, in cents.
int64_t net_of(const std::vector<HousePair>& ps) {
  int64_t n = 0;
  for (const auto& p : ps) n += p.net;
  return n;
}

class UserLimitsRun : public ::testing::Test {
 protected:
  // Starts the simulator and the operator with `limits` in config.json; every flight from now
  // on crashes at `crash`.
  void start(const Json& limits, double crash, const Json& game = Json::object()) {
    SimulatedRun setup;
    setup.seed = 7;
    setup.tenants_json = tenants();
    setup.config_extra = limits;
    setup.game_config = game;
    start_simulated_run(setup, sim_, op_);
    crash_from_now(crash);
  }

  std::vector<HousePair> pairs() const { return pairs_of(sim_->ledger()); }
  // Every flight from now on crashes at `crash`, after the `first` ones.
  void crash_from_now(double crash, std::vector<double> first = {}) const {
    first.resize(first.size() + 400, crash);
    sim_->post("/control/game/next_crash", Json{{"values", first}});
  }
  std::string dir() const { return op_->home() + "/.quorvane-operator-voreda"; }
  std::string journal() const { return dir() + "/journal.sqlite3"; }
  std::string since(size_t at) const { return op_->output().substr(at); }
  size_t count_since(size_t at, const std::string& needle) const {
    const std::string o = since(at);
    size_t n = 0;
    for (size_t p = o.find(needle); p != std::string::npos; p = o.find(needle, p + needle.size())) ++n;
    return n;
  }
  // The first line from `at` on that holds `needle`.
  std::string line_since(size_t at, const std::string& needle) const {
    const std::string o = since(at);
    const size_t p = o.find(needle);
    if (p == std::string::npos) return "";
    const size_t b = o.rfind('\n', p);
    const size_t e = o.find('\n', p);
    return o.substr(b == std::string::npos ? 0 : b + 1,
                    e == std::string::npos ? std::string::npos : e - b - 1);
  }

  // One value of a query on the journal, as text ("" for none or null).
  std::string query(const std::string& sql) const {
    sqlite3* db = nullptr;
    std::string v;
    if (sqlite3_open_v2(journal().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
        v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return v;
  }
  long long query_number(const std::string& sql) const {
    const std::string v = query(sql);
    return v.empty() ? 0 : std::stoll(v);
  }
  // The newest row of the journal's gates table (0: none yet).
  long long last_gate() const { return query_number("SELECT max(id) FROM gates"); }
  // Waits until the journal holds `n` rounds held by `gate` after the row `after`, with the house's
  // pairs as they were: rounds the operator saw and let go by.
  void expect_rounds_held(const std::string& gate, long long after, long long n = 3) {
    const size_t before = pairs().size();
    ASSERT_TRUE(SimProcess::wait_until(
        [&] {
          return query_number("SELECT count(*) FROM gates WHERE gate = '" + gate + "' AND id > " +
                              std::to_string(after)) >= n;
        },
        120))
        << gate << " never held a round: " << op_->output();
    EXPECT_EQ(pairs().size(), before) << "a pair went out under " << gate << ": " << sim_->ledger().dump();
  }

  // SIGKILL (or Ctrl-C) and a start again on the same HOME; returns where its output begins.
  size_t restart(bool kill) {
    if (kill) {
      op_->kill_now();
    } else {
      EXPECT_EQ(op_->interrupt_and_wait(), 0);
    }
    const size_t at = op_->output().size();
    op_->start_again();
    EXPECT_TRUE(
        SimProcess::wait_until([&] { return since(at).find("operator rodando.") != std::string::npos; }, 60))
        << op_->output();
    return at;
  }

  // quorvane-operator --unlock on the operator's HOME.
  ProgramRun unlock() const {
    return run_program({"/usr/bin/env", "HOME=" + op_->home(),
                        std::string(QUORVANE_BIN_DIR) + "/quorvane-operator", "--unlock"});
  }

  void set_config(const std::string& key, const Json& value) const {
    Json cfg = Json::parse(read_file(dir() + "/config.json"));
    cfg[key] = value;
    write_file(dir() + "/config.json", cfg.dump(2));
  }

  std::string today() const { return query("SELECT day FROM runs ORDER BY id DESC LIMIT 1"); }

  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<OperatorProcess> op_;
  Port9222Lock port_lock_;
};

constexpr const char* LOSS_LINE = "🛑 LIMITE de perda do dia";

// Every flight crashes at 1.05, below both targets: pairs of R$ 4, 8 and 16 lose in turn. A
// limit of R$ 20 lets the first two go (R$ -12) and holds the third (it would end at R$ -28).
TEST_F(UserLimitsRun, TheLossLimitHoldsOverRestartsAndNewSessionsUntilRaised) {
  start(Json{{"daily_loss_limit_brl", 20}}, 1.05);
  ASSERT_TRUE(op_->wait_for_output(LOSS_LINE, 180)) << op_->output();
  const std::string tripped = line_since(0, LOSS_LINE);
  auto ps = pairs();
  ASSERT_GE(ps.size(), 2u) << "stopped before the progression moved on: " << tripped;
  for (const auto& p : ps) ASSERT_TRUE(p.settled && p.bets == 2) << sim_->ledger().dump();
  int64_t net = net_of(ps);
  // The day never went below the limit, and the pair held would have taken it there.
  EXPECT_GE(net, -2000) << sim_->ledger().dump();
  EXPECT_NE(tripped.find("está em " + reais(net, true) + " e o par de "), std::string::npos)
      << tripped << "\n"
      << sim_->ledger().dump();
  const auto held = amount_after(tripped, "o par de ");
  ASSERT_TRUE(held) << tripped;
  EXPECT_LT(net - *held, -2000) << "held a pair that fit in the limit: " << tripped;
  EXPECT_GT(*held, ps.back().stakes) << "the progression's next row is the one held";
  EXPECT_NE(tripped.find("abaixo de R$ -20,00"), std::string::npos) << tripped;

  expect_rounds_held("loss_limit", last_gate());
  EXPECT_EQ(op_->count(LOSS_LINE), 1u) << op_->output();
  EXPECT_EQ(query("SELECT count(*) || ' ' || max(value) FROM limit_marks WHERE kind = 'loss' AND action = "
                  "'tripped'"),
            "1 20.0");

  // Killed and started again: the day is measured from the journal, and it is still stopped.
  size_t at = restart(true);
  const std::string day = today();
  EXPECT_NE(since(at).find("limites do usuário: perda do dia R$ 20,00"), std::string::npos) << since(at);
  EXPECT_NE(
      since(at).find("dia " + day + ": " + reais(net, true) + " (" + std::to_string(ps.size()) + " pares)"),
      std::string::npos)
      << since(at);
  expect_rounds_held("loss_limit", last_gate());

  // The dashboard's new session starts the progression over; the day's loss stays the day's.
  const size_t session_at = op_->output().size();
  bool reset = false;
  for (int i = 0; i < 5 && !reset; ++i) {
    sim_->post("/control/new_session");
    reset = SimProcess::wait_until(
        [&] { return since(session_at).find("nova sessão iniciada pelo dashboard") != std::string::npos; },
        8);
  }
  ASSERT_TRUE(reset) << since(at);
  expect_rounds_held("loss_limit", last_gate());
  EXPECT_EQ(count_since(at, LOSS_LINE), 1u) << "said once more after the start, then quiet: " << since(at);

  // The user raises the limit to R$ 30: the day bets again and stops anew before R$ -30.
  set_config("daily_loss_limit_brl", 30);
  at = restart(false);
  EXPECT_NE(since(at).find("limites do usuário: perda do dia R$ 30,00"), std::string::npos) << since(at);
  ASSERT_TRUE(SimProcess::wait_until([&] { return since(at).find(LOSS_LINE) != std::string::npos; }, 180))
      << since(at);
  const std::string again = line_since(at, LOSS_LINE);
  const size_t before = ps.size();
  ps = pairs();
  EXPECT_GT(ps.size(), before) << "no pair after the limit was raised: " << since(at);
  for (const auto& p : ps) ASSERT_TRUE(p.settled && p.bets == 2) << sim_->ledger().dump();
  net = net_of(ps);
  EXPECT_GE(net, -3000) << sim_->ledger().dump();
  EXPECT_NE(again.find("está em " + reais(net, true) + " e o par de "), std::string::npos)
      << again << "\n"
      << sim_->ledger().dump();
  const auto held_again = amount_after(again, "o par de ");
  ASSERT_TRUE(held_again) << again;
  EXPECT_LT(net - *held_again, -3000) << again;
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

// The operator killed with a losing progression's pair waiting for its flight. The flight crashes
// at 2.0 while it is down: the game page's watchers cash panel 0 near 1.5 on their own, panel 1
// is lost. Started again, the operator takes the pair up from the page; from then on the day is
// the house's, not the figure of a pair counted lost. Each case's limit lets the next pair go on
// the house's figures and would hold it on the pessimistic ones:
// - the session goes on: killed at row 1 (R$ 4 + 4) after R$ -4, the day at about R$ -6, and
//   row 2 (R$ 16) is due;
// - a new session started on the dashboard while it was down, after the cloud had been told of
//   the progression: killed at row 2 (R$ 8 + 8) after R$ -12, the day at about R$ -16, and row 0
//   (R$ 4) is due.
struct LeftOutCase {
  const char* name;
  bool new_session;
  size_t killed_at;  // the pair out at the kill (1: the first)
  double limit;
  int64_t next;  // the stakes of the pair due after it, in cents
};

void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }

class PairLeftOut : public UserLimitsRun, public ::testing::WithParamInterface<LeftOutCase> {};

TEST_P(PairLeftOut, CountsAsTheHouseSettledIt) {
  const LeftOutCase& c = GetParam();
  const size_t k = c.killed_at;
  const int64_t limit = cents(c.limit);
  // A betting phase long enough to kill the operator before take-off; for a new session, long
  // enough for a heartbeat to tell the cloud of each loss before the next pair is placed.
  start(Json{{"daily_loss_limit_brl", c.limit}}, 1.05, Json{{"betting_ms", c.new_session ? 5000 : 3000}});
  ASSERT_TRUE(SimProcess::wait_until(
      [&] {
        const Json ledger = sim_->ledger();
        const auto ps = pairs_of(ledger);
        if (ps.size() < k || ps[k - 1].bets < 2) return false;
        for (const auto& b : ledger.at("bets"))
          if (b.at("round_id") == ps[k - 1].round && b.at("status") != "waiting") return false;
        const Json r = sim_->round();
        return r.at("phase") == "betting" && r.at("round_id") == ps[k - 1].round &&
               op_->count("    armed P0@") >= k;
      },
      180))
      << sim_->ledger().dump() << op_->output();
  const long long round = pairs()[k - 1].round;
  crash_from_now(1.05, {2.0});
  ASSERT_EQ(sim_->round().at("phase"), "betting") << "the pair's flight took off already";
  op_->kill_now();
  if (c.new_session) sim_->post("/control/new_session");
  ASSERT_TRUE(SimProcess::wait_until(
      [&] { return sim_->round().at("round_id").get<long long>() > round && pairs()[k - 1].settled; }, 120));
  auto ps = pairs();
  ASSERT_EQ(ps.size(), k);
  ASSERT_GT(ps[k - 1].net, -ps[k - 1].stakes)
      << "panel 0 was not cashed at the house: " << sim_->ledger().dump();
  ASSERT_GE(net_of(ps) - c.next, -limit) << "the case's limit does not let the next pair go";
  ASSERT_LT(net_of(ps) - ps[k - 1].net - ps[k - 1].stakes - c.next, -limit)
      << "the case's limit does not tell the figures apart";

  const size_t at = restart(true);
  if (c.new_session)
    ASSERT_TRUE(op_->wait_for_output("a cloud abriu nova sessão → começa do zero", 30)) << since(at);
  ASSERT_TRUE(SimProcess::wait_until([&] { return since(at).find(LOSS_LINE) != std::string::npos; }, 180))
      << since(at);
  const std::string tripped = line_since(at, LOSS_LINE);
  ps = pairs();
  EXPECT_GT(ps.size(), k) << "the pair that fits the house's figures was held: " << since(at);
  EXPECT_EQ(ps.size() > k ? ps[k].stakes : 0, c.next) << sim_->ledger().dump();
  for (const auto& p : ps) ASSERT_TRUE(p.settled && p.bets == 2) << sim_->ledger().dump();
  const int64_t net = net_of(ps);
  EXPECT_GE(net, -limit) << sim_->ledger().dump();
  EXPECT_NE(tripped.find("está em " + reais(net, true) + " e o par de "), std::string::npos)
      << tripped << "\n"
      << sim_->ledger().dump() << "\n"
      << since(at);
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Session, PairLeftOut,
                         ::testing::Values(LeftOutCase{"SameSession", false, 2, 25.0, 1600},
                                           LeftOutCase{"NewSessionWhileDown", true, 3, 30.0, 400}),
                         [](const auto& info) { return std::string(info.param.name); });

// A limit that stops the day, held over a SIGKILL and a start again, and lifted with --unlock
// while the operator runs.
struct StopCase {
  const char* name;
  Json limits;
  double crash;          // every flight's crash point
  const char* line;      // the line that says the day stopped
  const char* gate;      // the gate that holds the rounds after it
  const char* start;     // the start-up line that names the limit
  const char* unlocked;  // what --unlock says it lifted
  const char* title;     // the limit in the running operator's line about the lift
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopsTheDay : public UserLimitsRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopsTheDay, HeldOverARestartAndLiftedByUnlock) {
  const StopCase& c = GetParam();
  const bool profit = c.limits.contains("daily_profit_target_brl");
  start(c.limits, c.crash);
  ASSERT_TRUE(op_->wait_for_output(c.line, 180)) << op_->output();
  const std::string tripped = line_since(0, c.line);
  auto ps = pairs();
  for (const auto& p : ps) ASSERT_TRUE(p.settled && p.bets == 2) << sim_->ledger().dump();
  const int64_t net = net_of(ps);
  EXPECT_NE(tripped.find("o dia " + today() + " está em " + reais(net, true)), std::string::npos)
      << tripped << "\n"
      << sim_->ledger().dump();
  if (profit) {
    // Reached with the last pair, not before it.
    const int64_t target = cents(c.limits.at("daily_profit_target_brl").get<double>());
    EXPECT_GE(net, target) << sim_->ledger().dump();
    EXPECT_LT(net - ps.back().net, target) << "a pair went out after the target: " << sim_->ledger().dump();
  } else {
    EXPECT_EQ(ps.size(), static_cast<size_t>(c.limits.at("max_losing_pairs_in_row").get<long long>()))
        << sim_->ledger().dump();
    for (const auto& p : ps) EXPECT_LT(p.net, 0);
  }
  expect_rounds_held(c.gate, last_gate());
  EXPECT_EQ(op_->count(c.line), 1u) << op_->output();

  const size_t at = restart(true);
  EXPECT_NE(since(at).find(c.start), std::string::npos) << since(at);
  expect_rounds_held(c.gate, last_gate());

  const size_t count = pairs().size();
  const ProgramRun lifted = unlock();
  EXPECT_EQ(lifted.status, 0) << lifted.out << lifted.err;
  EXPECT_NE(lifted.out.find(c.unlocked), std::string::npos) << lifted.out << lifted.err;
  EXPECT_NE(lifted.out.find("dia " + today() + ": " + reais(net, true)), std::string::npos) << lifted.out;
  ASSERT_TRUE(op_->wait_for_output(std::string("🔓 limite de ") + c.title + " liberado pelo usuário", 60))
      << since(at);
  ASSERT_TRUE(SimProcess::wait_until([&] { return pairs().size() > count; }, 120))
      << "no pair after the lift: " << since(at);
  if (!profit) {
    // The count starts again: as many losing pairs as the limit, and the day stops anew.
    const size_t again_at = op_->output().size();
    ASSERT_TRUE(
        SimProcess::wait_until([&] { return since(again_at).find(c.line) != std::string::npos; }, 180))
        << since(at);
    EXPECT_EQ(pairs().size(), 2 * count) << sim_->ledger().dump();
  }
  EXPECT_EQ(op_->interrupt_and_wait(), 0);
}

// Winning flights (5.0: both targets cashed, about R$ +5 a pair) against a target of R$ 8; losing
// flights against two losing pairs in a row.
INSTANTIATE_TEST_SUITE_P(
    Limit, StopsTheDay,
    ::testing::Values(StopCase{"ProfitTarget", Json{{"daily_profit_target_brl", 8}}, 5.0,
                               "🛑 META de lucro do dia atingida", "profit_target",
                               "limites do usuário: meta de lucro do dia R$ 8,00",
                               "liberado: meta de lucro do dia (limite R$ 8,00; desligado até o fim do dia",
                               "meta de lucro do dia"},
                      StopCase{"LosingStreak", Json{{"max_losing_pairs_in_row", 2}}, 1.05,
                               "🛑 LIMITE de perdas seguidas", "losing_streak",
                               "limites do usuário: perdas seguidas 2",
                               "liberado: perdas seguidas (limite 2, 2 seguidas; a contagem recomeça)",
                               "perdas seguidas"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::test
