// Assembling a backtest's inputs, as the terminal and the window both do: what is accepted and
// what it becomes, what is refused and with which words, and the replay of the chosen crashes.
#include "backtest_inputs.h"

#include <gtest/gtest.h>

#include <functional>

#include "config.h"
#include "journal.h"
#include "sim_process.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// The smallest schedule the tests replay: one row with a stake and a target for both bets of the
// pair.
const char* STRATEGY = R"({"code": "S9", "schedule": [
  {"b1_stake": 1, "b1_target": 1.30, "b2_stake": 1, "b2_target": 2.00}]})";

// Fixture that writes one small file for each input the tests need, good and bad, into its own
// directory. GoogleTest builds a new fixture object for each test, so a test starts from these
// files whatever another one did.
class BacktestInputs_ : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(f("s.json"), STRATEGY);
    // Has neither a code nor rows, so the refusal can only name the strategy by its file.
    write_file(f("nocode.json"), R"({"schedule": []})");
    write_file(f("noschedule.json"), R"({"code": "S7"})");
    write_file(f("list.json"), "[1]");
    write_file(f("bad.json"), "{");
    // A row with one stake and no targets: valid JSON, a non-empty schedule, and still not a row
    // the engine can play.
    write_file(f("badrow.json"), R"({"schedule": [{"b1_stake": 1}]})");
    write_file(f("settings.json"), R"({"unit_brl": 2.5, "cap_diario_limit": 3})");
    write_file(f("settings_list.json"), "[]");
    // The second value uses a decimal comma; the replay test below expects it as 2.0.
    write_file(f("c.txt"), "1.50\n2,00\n");
    write_file(f("empty.txt"), "");
    const std::string journal = f("journal.sqlite3");
    // Creates the journal's tables, which the insert below relies on.
    migrate_journal_file(journal);
    // Both crashes are red, so a replay asked for green shows that the fixed colour replaces the
    // recorded one. Both days are in early May, so a period starting in June finds nothing.
    exec_sql(journal, R"sql(
INSERT INTO crashes (run_id, received_at, day, value, zgap) VALUES
 (1, '2026-05-01 10:00:00.000', '2026-05-01', 1.50, 'red'),
 (1, '2026-05-02 10:00:00.000', '2026-05-02', 2.50, 'red');
)sql");
  }
  std::string f(const std::string& name) const { return dir_.file(name); }
  // A request with the strategy file and the crash file, changed by `edit`.
  BacktestRequest request(const std::function<void(BacktestRequest&)>& edit) const {
    // The request is acceptable before the edit, so a refusal comes from what the case changed. A
    // case that wants another source or strategy must clear the file set here first, or it is
    // refused for giving two.
    BacktestRequest r;
    r.strategy_file = f("s.json");
    r.crashes_file = f("c.txt");
    edit(r);
    return r;
  }

  FreshHome home_;  // no api_key configured
  TempDir dir_;
};

TEST_F(BacktestInputs_, RefusesWithOneLineSayingWhy) {
  // Each case holds the one change that should be refused and a part of the expected message. A
  // unit of 0 is refused although a unit left unset is accepted and becomes 1, so unset and 0 are
  // different things. A bankroll left alone means none, while a negative one is an error.
  const struct {
    const char* name;
    std::function<void(BacktestRequest&)> edit;
    std::string says;
  } cases[] = {
      {"no crashes", [](auto& r) { r.crashes_file.clear(); },
       "informe os crashes: --journal, --crashes FILE ou --synthetic N"},
      {"two sources", [](auto& r) { r.synthetic = 10; }, "use uma só fonte de crashes"},
      {"days without the journal", [](auto& r) { r.from = "2026-05-01"; },
       "--from e --to valem só com --journal"},
      {"negative rounds", [](auto& r) { r.crashes_file.clear(), r.synthetic = -1; }, "--synthetic precisa"},
      {"runs without rounds", [](auto& r) { r.runs = 5; }, "--runs precisa de --synthetic N"},
      {"runs without a bankroll", [](auto& r) { r.crashes_file.clear(), r.synthetic = 10, r.runs = 5; },
       "--runs precisa de --bankroll R acima de 0"},
      {"unit of 0", [](auto& r) { r.unit = 0.0; }, "--unit precisa de um valor acima de 0"},
      {"negative bankroll", [](auto& r) { r.bankroll = -1; }, "--bankroll precisa de um valor acima de 0"},
      {"no strategy", [](auto& r) { r.strategy_file.clear(); },
       "informe a estratégia: --code CODE ou --strategy FILE"},
      {"two strategies", [](auto& r) { r.current_strategy = true; }, "use --code ou --strategy, não os dois"},
      {"missing strategy file", [&](auto& r) { r.strategy_file = f("none.json"); },
       "não consegui ler o arquivo de estratégia " + f("none.json")},
      {"strategy not JSON", [&](auto& r) { r.strategy_file = f("bad.json"); },
       "arquivo de estratégia não é JSON válido: " + f("bad.json")},
      {"strategy not an object", [&](auto& r) { r.strategy_file = f("list.json"); },
       "a estratégia deve ser um objeto JSON com \"schedule\""},
      {"strategy without schedule", [&](auto& r) { r.strategy_file = f("noschedule.json"); },
       "a estratégia S7 não tem linhas no schedule"},
      {"empty schedule, named by its file", [&](auto& r) { r.strategy_file = f("nocode.json"); },
       "a estratégia " + f("nocode.json") + " não tem linhas no schedule"},
      {"a row the engine refuses", [&](auto& r) { r.strategy_file = f("badrow.json"); },
       "linha 1 do schedule inválida"},
      {"settings not an object", [&](auto& r) { r.settings_file = f("settings_list.json"); },
       "o arquivo de configurações deve ser um objeto JSON"},
      {"code without a key", [](auto& r) { r.strategy_file.clear(), r.code = "S1"; },
       "--code precisa de uma api_key configurada"},
      {"current without a key", [](auto& r) { r.strategy_file.clear(), r.current_strategy = true; },
       "sem api_key configurada: configure a key primeiro"},
  };
  for (const auto& c : cases) {
    try {
      // Only BadBacktestInput is caught below; an exception of another type escapes and fails the
      // test.
      assemble_backtest_inputs(request(c.edit));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const BadBacktestInput& e) {
      const std::string what = e.what();
      // A substring is enough, so a message may say more than the case lists, such as the file's
      // name.
      EXPECT_NE(what.find(c.says), std::string::npos) << c.name << ": " << what;
      // The refusal has to stay a single line, even when it carries a path or a detail from the
      // input.
      EXPECT_EQ(what.find('\n'), std::string::npos) << c.name << ": " << what;
    }
  }
}

TEST_F(BacktestInputs_, AcceptsOneSourceAndTakesTheUnitFromWhereItIsGiven) {
  // The unit comes from the request first, then from the settings file, then defaults to 1: with
  // 2.5 in the settings and 4.0 in the request, 4.0 is used. The journal case names a file that
  // SetUp never writes and is still accepted, because assembling does not read the crashes; the
  // replay does.
  const struct {
    const char* name;
    std::function<void(BacktestRequest&)> edit;
    CrashSource source;
    double unit;
  } cases[] = {
      {"crash file, unit 1", [](auto&) {}, CrashSource::File, 1.0},
      {"the settings' unit", [&](auto& r) { r.settings_file = f("settings.json"); }, CrashSource::File, 2.5},
      {"a unit given wins", [&](auto& r) { r.settings_file = f("settings.json"), r.unit = 4.0; },
       CrashSource::File, 4.0},
      {"synthetic", [](auto& r) { r.crashes_file.clear(), r.synthetic = 7; }, CrashSource::Synthetic, 1.0},
      {"monte carlo", [](auto& r) { r.crashes_file.clear(), r.synthetic = 7, r.runs = 3, r.bankroll = 50; },
       CrashSource::Synthetic, 1.0},
      {"journal", [&](auto& r) { r.crashes_file.clear(), r.journal = true, r.journal_file = f("j"); },
       CrashSource::Journal, 1.0},
  };
  for (const auto& c : cases) {
    const BacktestRequest r = request(c.edit);
    const BacktestInputs in = assemble_backtest_inputs(r);
    EXPECT_EQ(in.source, c.source) << c.name;
    EXPECT_EQ(in.opts.unit.get<double>(), c.unit) << c.name;
    EXPECT_EQ(in.runs, r.runs) << c.name;
    // No bankroll is passed on as an empty optional, not as a bankroll of 0.
    EXPECT_EQ(in.opts.bankroll.has_value(), r.bankroll > 0) << c.name;
    // The key is in settings.json only, so finding it shows that the whole settings object reaches
    // the engine's options.
    EXPECT_EQ(in.opts.settings.contains("cap_diario_limit"), !r.settings_file.empty()) << c.name;
  }
  // The journal's file defaults to the configured one.
  const BacktestInputs in =
      assemble_backtest_inputs(request([](auto& r) { r.crashes_file.clear(), r.journal = true; }));
  EXPECT_EQ(in.journal_file, journal_path());
  // Has to come before the save_config calls below, while no ceiling is configured.
  EXPECT_EQ(in.opts.max_stake.brl, DEFAULT_MAX_STAKE_BRL);
  // The user's per-bet ceiling is the live run's.
  save_config(Json{{"max_stake_brl", 3.5}});
  // Assembled again after the save: the configuration is read at each assembly, so the new ceiling
  // applies at once.
  EXPECT_EQ(assemble_backtest_inputs(request([](auto&) {})).opts.max_stake.brl, 3.5);
  // So are the user's limits; one that cannot be used is refused, naming its key.
  save_config(Json{{"daily_loss_limit_brl", 40}, {"max_losing_pairs_in_row", 3}});
  const BacktestInputs limited = assemble_backtest_inputs(request([](auto&) {}));
  EXPECT_EQ(limited.opts.limits.loss_brl, 40.0);
  EXPECT_EQ(limited.opts.limits.losing_pairs, 3);
  // A limit that is not a number must stop the backtest; running without it would show results the
  // user's limits would not allow.
  save_config(Json{{"daily_profit_target_brl", "muito"}});
  try {
    assemble_backtest_inputs(request([](auto&) {}));
    ADD_FAILURE() << "a bad limit was accepted";
  } catch (const BadBacktestInput& e) {
    // Compared in full, unlike the cases above: the message names the key and shows the bad value
    // as JSON, with its quotes.
    EXPECT_STREQ(e.what(), R"(config.json: daily_profit_target_brl inválido ("muito") → não aposta)");
  }
}

// Replays the inputs and returns one [value, colour] pair for each round, in order, so a test can
// compare the whole replay with a JSON literal.
Json replay_json(const BacktestInputs& in) {
  BacktestInputs copy = in;
  // Set before the Backtest is built from these options; rounds_detail is what the loop below
  // reads. The caller's inputs stay unchanged because this works on a copy.
  copy.opts.keep_rounds = true;
  Backtest bt(copy.opts);
  // True means the replay ran to its end; a cancelled one returns false.
  EXPECT_TRUE(replay_crashes(copy, bt));
  Json colours = Json::array();
  for (const auto& w : bt.result().rounds_detail) colours.push_back(Json{w.value, w.zgap});
  return colours;
}

TEST_F(BacktestInputs_, ReplaysTheChosenCrashesAndRefusesUnusableOnes) {
  auto journal = [&](const std::string& zgap) {
    // An empty zgap keeps the colours the journal recorded, and any other value is used for every
    // round.
    return assemble_backtest_inputs(request([&](auto& r) {
      r.crashes_file.clear(), r.journal = true, r.journal_file = f("journal.sqlite3"), r.zgap = zgap;
    }));
  };
  // The recorded colours, unless a fixed one is asked for.
  EXPECT_EQ(replay_json(journal("")), Json::parse(R"([[1.5, "red"], [2.5, "red"]])"));
  EXPECT_EQ(replay_json(journal("green")), Json::parse(R"([[1.5, "green"], [2.5, "green"]])"));
  // A crash file has no colours, so its rounds count as green.
  EXPECT_EQ(replay_json(assemble_backtest_inputs(request([](auto&) {}))),
            Json::parse(R"([[1.5, "green"], [2.0, "green"]])"));

  // These requests are well formed and pass the assembly; what is wrong shows only when the replay
  // reads the crashes.
  const struct {
    const char* name;
    std::function<void(BacktestRequest&)> edit;
    const char* says;
  } refused[] = {
      {"empty crash file", [&](auto& r) { r.crashes_file = f("empty.txt"); }, "arquivo de crashes vazio"},
      {"days without crashes",
       [&](auto& r) {
         r.crashes_file.clear(), r.journal = true, r.journal_file = f("journal.sqlite3"),
                                 r.from = "2026-06-01";
       },
       "nenhum crash no diário para o período pedido"},
  };
  for (const auto& c : refused) {
    // Assembled outside the try, so a refusal at this stage would fail the test and not pass for
    // the replay's.
    const BacktestInputs in = assemble_backtest_inputs(request(c.edit));
    Backtest bt(in.opts);
    try {
      replay_crashes(in, bt);
      ADD_FAILURE() << c.name << ": replayed";
    } catch (const BadBacktestInput& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST_F(BacktestInputs_, ReplayStopsWhenCancelledAndReportsProgress) {
  // The 5000 rounds must exceed twice REPLAY_PROGRESS_ROUNDS, or the replay would finish before
  // the cancel could take effect.
  const BacktestInputs in =
      assemble_backtest_inputs(request([](auto& r) { r.crashes_file.clear(), r.synthetic = 5000; }));
  std::atomic<bool> cancel{false};
  std::vector<long long> seen;
  ReplayWatch watch;
  watch.cancel = &cancel;
  watch.on_progress = [&](long long done, long long total) {
    seen.push_back(done);
    EXPECT_EQ(total, 5000);
    // Raised from inside the progress report, so the point at which the replay is asked to stop is
    // the same on every run.
    if (done >= REPLAY_PROGRESS_ROUNDS) cancel = true;
  };
  Backtest bt(in.opts);
  EXPECT_FALSE(replay_crashes(in, bt, watch));
  // The first report comes before any round, with 0 done. The cancel raised in the second one is
  // noticed a full interval later, and that check stops the replay without a third report.
  EXPECT_EQ(seen, (std::vector<long long>{0, REPLAY_PROGRESS_ROUNDS}));
  // Asked to stop at the second report, the replay stops at the next check.
  EXPECT_EQ(bt.result().rounds, 2 * REPLAY_PROGRESS_ROUNDS);
}

// The cloud's current strategy brings its unit and the operator state as settings; a code
// fetches that entry; an unknown code is refused with the cloud's words.
TEST_F(BacktestInputs_, TakesTheCloudsStrategies) {
  SimProcess::Options o;
  o.game = false;
  Json tenants = SimProcess::default_tenants();
  // Changed before the dump below, because the simulator is given the tenants as text.
  tenants["tenants"][0]["state"]["unit_brl"] = 2.5;
  tenants["tenants"][0]["state"]["cap_diario_limit"] = 3;
  o.tenants_json = tenants.dump();
  SimProcess sim(o);
  // Saved once the simulator is running, since its address comes from the running instance.
  save_config({{"api_key", SimProcess::default_api_key()}, {"cloud_url", sim.cloud_url()}});

  const BacktestInputs cur =
      assemble_backtest_inputs(request([](auto& r) { r.strategy_file.clear(), r.current_strategy = true; }));
  EXPECT_EQ(cur.strategy_code, "S1");
  EXPECT_EQ(cur.opts.unit.get<double>(), 2.5);
  EXPECT_EQ(cur.opts.settings.value("cap_diario_limit", 0), 3);
  // Compared with the very JSON the simulator was given, so the schedule must arrive unaltered.
  EXPECT_EQ(cur.opts.schedule, tenants["tenants"][0]["strategies"][0]["schedule"]);

  const BacktestInputs by_code =
      assemble_backtest_inputs(request([](auto& r) { r.strategy_file.clear(), r.code = "S1"; }));
  // Asking by code brings the schedule alone: the unit is 1 and not the operator's 2.5, and
  // strategy_code stays empty even though the entry is the same S1.
  EXPECT_EQ(by_code.strategy_code, "");
  EXPECT_EQ(by_code.opts.unit.get<double>(), 1.0);
  EXPECT_EQ(by_code.opts.schedule, cur.opts.schedule);

  try {
    assemble_backtest_inputs(request([](auto& r) { r.strategy_file.clear(), r.code = "NOPE"; }));
    ADD_FAILURE() << "an unknown code was accepted";
  } catch (const BadBacktestInput& e) {
    // The whole message must match, with nothing added around the cloud's words.
    EXPECT_EQ(std::string(e.what()), "estratégia desconhecida: NOPE");
  }
}

}  // namespace
}  // namespace quorvane::test
