// quorvane-operator --backtest as a user runs it: its refusals, its figures, and the key
// promise that a replay of the rounds the live operator played books the same P&L as the
// simulated house did, to the cent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "operator_process.h"
#include "sim_process.h"
#include "test_paths.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

struct CliRun {
  int status = -1;
  std::string out, err;
};

// Runs the operator executable with `args` and HOME = `home`; waits for it.
CliRun run_cli(const std::vector<std::string>& args, const std::string& home) {
  TempDir io;
  const std::string out_path = io.file("out"), err_path = io.file("err");
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    setenv("HOME", home.c_str(), 1);
    std::vector<std::string> all = {QUORVANE_BIN_DIR "/quorvane-operator"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  CliRun r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

// The live run's strategy: targets low enough that the flight moves less than a cent per
// watcher tick there at the growth used below.
const char* SCHEDULE = R"([
  {"b1_stake": 1, "b1_target": 1.30, "b2_stake": 1, "b2_target": 2.00},
  {"b1_stake": 2, "b1_target": 1.30, "b2_stake": 1.5, "b2_target": 2.00},
  {"b1_stake": 4, "b1_target": 1.30, "b2_stake": 2, "b2_target": 2.00}])";

class BacktestCli : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("s1.json"), Json{{"code", "S1"}, {"schedule", Json::parse(SCHEDULE)}}.dump());
    write_file(dir_.file("crashes.txt"), "1.00\n1.10\n1.28\n2.50\n1.27\n1.97\n1.98\n1.00\n1.00\n1.00\n");
  }
  std::string f(const std::string& name) const { return dir_.file(name); }
  CliRun cli(std::vector<std::string> args) const {
    args.insert(args.begin(), "--backtest");
    return run_cli(args, dir_.path());
  }
  TempDir dir_;
};

TEST_F(BacktestCli, BadInputsGetOneLineAndStatusTwo) {
  write_file(f("empty.txt"), "");
  write_file(f("low.txt"), "1.5\n0.5\n");
  write_file(f("word.txt"), "1.5\ndois\n");
  write_file(f("norows.json"), R"({"code": "S0", "schedule": []})");
  write_file(f("notjson.json"), "{");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--strategy", f("s1.json"), "--crashes", f("empty.txt")}, "arquivo de crashes vazio"},
      {{"--strategy", f("s1.json"), "--crashes", f("low.txt")}, "abaixo de 1.00"},
      {{"--strategy", f("s1.json"), "--crashes", f("word.txt")}, "não é um número"},
      {{"--strategy", f("norows.json"), "--crashes", f("crashes.txt")}, "não tem linhas no schedule"},
      {{"--strategy", f("notjson.json"), "--crashes", f("crashes.txt")}, "não é JSON válido"},
      {{"--strategy", f("s1.json")}, "informe os crashes"},
      {{"--strategy", f("s1.json"), "--crashes", f("crashes.txt"), "--synthetic", "10"}, "uma só fonte"},
      {{"--crashes", f("crashes.txt")}, "informe a estratégia"},
      {{"--strategy", f("s1.json"), "--code", "S1", "--crashes", f("crashes.txt")}, "não os dois"},
      {{"--strategy", f("s1.json"), "--synthetic", "10", "--runs", "5"}, "--bankroll"},
      {{"--strategy", f("s1.json"), "--crashes", f("crashes.txt"), "--unit", "0"}, "--unit"},
      {{"--code", "S1", "--crashes", f("crashes.txt")}, "api_key"},
      {{"--strategy", f("s1.json"), "--journal", f("missing.sqlite3")}, "diário"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.says);
    const CliRun r = cli(c.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Backtest options belong to --backtest.
  EXPECT_EQ(run_cli({"--crashes", f("crashes.txt")}, dir_.path()).status, 2);
}

TEST_F(BacktestCli, FiguresAsJsonTextAndCsv) {
  const CliRun j =
      cli({"--strategy", f("s1.json"), "--crashes", f("crashes.txt"), "--json", "--csv", f("r.csv")});
  ASSERT_EQ(j.status, 0) << j.err;
  const Json got = Json::parse(j.out);
  // 1.00 places row 1; 1.10 loses 2; 1.28 pays b1 at 1.27 (2.54 - 3.5 = -0.96); 2.50 pays
  // both at 1.27 and 1.97 (5.08 + 3.94 - 6 = +3.02) and resets; 1.27 loses 2 (the page never
  // shows 1.27); 1.97 pays b1 (2.54 - 3.5); 1.98 pays both (5.08 + 3.94 - 6); then 3 losses.
  EXPECT_EQ(got["rounds"], 10);
  EXPECT_EQ(got["pairs"], 9);
  EXPECT_NEAR(got["pnl_brl"].get<double>(), -11.38, 1e-9);
  EXPECT_EQ(got["cycles_completed"], 2);
  EXPECT_EQ(got["cycles_lost"], 1);
  EXPECT_DOUBLE_EQ(got["max_drawdown_brl"].get<double>(), 11.5);
  for (const char* k : {"longest_losing_run", "bankroll_needed_brl"}) EXPECT_TRUE(got.contains(k)) << k;
  const std::string csv = read_file(f("r.csv"));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 11);
  EXPECT_NE(csv.find("\n4;2,50;green;1;4,00;1,30;1,27;2,00;2,00;1,97;reset;3,02;0,06;1;\n"),
            std::string::npos)
      << csv;

  const CliRun t = cli({"--strategy", f("s1.json"), "--crashes", f("crashes.txt")});
  ASSERT_EQ(t.status, 0) << t.err;
  for (const char* s :
       {"P&L:", "drawdown máximo:", "ciclos completos/perdidos: 2/1", "banca do pior trecho:", "*"})
    EXPECT_NE(t.out.find(s), std::string::npos) << s << "\n" << t.out;
}

TEST_F(BacktestCli, MonteCarloRepeatsExactlyForAFixedSeed) {
  auto run = [&](const char* seed) {
    const CliRun r = cli({"--strategy", f("s1.json"), "--synthetic", "200", "--seed", seed, "--runs", "30",
                          "--bankroll", "15", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::string a = run("11"), b = run("11"), c = run("12");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  const Json got = Json::parse(a);
  EXPECT_EQ(got["runs"], 30);
  EXPECT_EQ(got["final_pnl_brl"].size(), 30u);
  EXPECT_LE(got["pnl_p5_brl"].get<double>(), got["pnl_p95_brl"].get<double>());
  EXPECT_GE(got["ruined_share"].get<double>(), 0.0);
}

// The strategy from the cloud with the configured key.
TEST_F(BacktestCli, CodeComesFromTheCloud) {
  SimProcess::Options so;
  so.game = false;
  Json tenants = SimProcess::default_tenants();
  tenants["tenants"][0]["strategies"] =
      Json::array({Json{{"code", "S1"}, {"schedule", Json::parse(SCHEDULE)}}});
  so.tenants_json = tenants.dump();
  SimProcess sim(so);
  const std::string cfg_dir = dir_.path() + "/.quorvane-operator-voreda";
  ASSERT_EQ(std::system(("mkdir -p '" + cfg_dir + "'").c_str()), 0);
  write_file(cfg_dir + "/config.json",
             Json{{"api_key", SimProcess::default_api_key()}, {"cloud_url", sim.cloud_url()}}.dump());

  const CliRun from_cloud = cli({"--code", "S1", "--crashes", f("crashes.txt"), "--json"});
  const CliRun from_file = cli({"--strategy", f("s1.json"), "--crashes", f("crashes.txt"), "--json"});
  ASSERT_EQ(from_cloud.status, 0) << from_cloud.err;
  EXPECT_EQ(from_cloud.out, from_file.out);

  const CliRun unknown = cli({"--code", "NOPE", "--crashes", f("crashes.txt")});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("estratégia desconhecida: NOPE"), std::string::npos) << unknown.err;
}

// The live operator in Chromium against the simulated house, on recorded crash points, and
// the backtest on the rounds it played, agree on the P&L to the cent. Condition: the flight
// grows slowly enough (0.0001 per ms) that the shown multiplier moves less than a cent per
// watcher tick near the targets, so each watcher clicks exactly at its target less 0.03.
TEST_F(BacktestCli, ReplayAgreesWithTheLiveRunToTheCent) {
  Port9222Lock port_lock;
  // Low and edge crash points: 1.27 and 1.97 fall exactly on a click point and pay nothing.
  const std::vector<double> pattern = {1.00, 1.28, 2.10, 1.10, 1.27, 1.97, 1.98, 1.45, 1.05, 2.40,
                                       1.31, 1.00, 1.12, 1.60, 2.00, 1.29, 3.00, 1.01, 1.24, 1.99};
  std::vector<double> points;
  std::string file;
  for (int i = 0; i < 15; ++i)
    for (double v : pattern) {
      points.push_back(v);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f\n", v);
      file += buf;
    }
  write_file(f("recorded.txt"), file);

  SimulatedRun setup;
  setup.seed = 1;
  setup.crashes_file = f("recorded.txt");
  Json tenants = SimProcess::default_tenants();
  tenants["tenants"][0]["strategies"] =
      Json::array({Json{{"code", "S1"}, {"schedule", Json::parse(SCHEDULE)}}});
  setup.tenants_json = tenants.dump();
  setup.game_config = Json{{"growth", 0.0001}};
  std::unique_ptr<SimProcess> sim_run;
  std::unique_ptr<OperatorProcess> op_run;
  start_simulated_run(setup, sim_run, op_run);
  SimProcess& sim = *sim_run;
  OperatorProcess& op = *op_run;

  auto until = [&](const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  };
  auto armed = [&] {
    size_t n = 0;
    for (const auto& l : op.lines()) n += l.rfind("    armed P0@", 0) == 0;
    return n;
  };
  ASSERT_TRUE(until([&] { return armed() >= 16; }, 300)) << op.output();
  // A red z-gap ends the betting: the pair in flight settles on the next crash.
  sim.post("/control/zgap", Json{{"color", "red"}});
  ASSERT_TRUE(op.wait_for_output("z-gap=red → não aposta", 120)) << op.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const Json ledger = sim.ledger();
  long long first = 0, last = 0;
  for (const auto& bet : ledger.at("bets")) {
    if (bet.value("status", "") == "cancelled") continue;
    const long long rid = bet.at("round_id").get<long long>();
    first = first == 0 ? rid : std::min(first, rid);
    last = std::max(last, rid);
  }
  ASSERT_GT(first, 1);
  ASSERT_LE(last, static_cast<long long>(points.size()));
  // The operator placed its first pair on the crash that ended round first - 1: the replay
  // starts there and ends with the crash of the last round the house booked.
  std::string slice;
  for (long long r = first - 1; r <= last; ++r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f\n", points[static_cast<size_t>(r - 1)]);
    slice += buf;
  }
  write_file(f("played.txt"), slice);
  const CliRun bt = cli({"--strategy", f("s1.json"), "--crashes", f("played.txt"), "--json"});
  ASSERT_EQ(bt.status, 0) << bt.err;
  const Json got = Json::parse(bt.out);
  EXPECT_NEAR(got["pnl_brl"].get<double>(), ledger.at("net").get<double>(), 0.001) << slice << "\n"
                                                                                   << op.output();
  EXPECT_GE(got["pairs"].get<long long>(), 16);
  EXPECT_EQ(op.interrupt_and_wait(), 0);
}

}  // namespace
}  // namespace quorvane::test
