// The day's report read back from small fixture journals, and the terminal's --report.
#include "journal_report.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "journal.h"
#include "test_paths.h"
#include "test_util.h"

using namespace quorvane;
using quorvane::test::exec_sql;
using quorvane::test::TempDir;

namespace {

// Two days of two runs. 05-01: five rounds, three pairs settled -3, -3, +5 (lowest -6),
// one half-programmed pair, gates, watchers, latencies, faults, a balance mismatch.
// 05-02: one pair placed and still in flight. 05-03: nothing.
void write_fixture(const std::string& path) {
  // Creates the journal's tables, which the inserts below need.
  migrate_journal_file(path);
  // These settlements carry no pair number, so they can only be matched to pairs by run and order.
  // The placement at 10:00:21.500 has ok_p1 = 0 and is no full pair, so the third settlement
  // belongs to the placement at 10:00:31.500. Moving a time or changing an ok flag here changes
  // which pair gets which result.
  exec_sql(path, R"sql(
INSERT INTO runs (id, started_at, ended_at, day, version, house, strategy, unit) VALUES (1, '2026-05-01 10:00:00.000', '2026-05-01 11:00:00.000', '2026-05-01', '1.0', 'VOREDA', 'S1', 1),
                        (2, '2026-05-02 09:00:00.000', NULL, '2026-05-02', '1.0', 'VOREDA', 'S1', 1);
INSERT INTO crashes (run_id, received_at, day, value, round_id, zgap) VALUES
 (1, '2026-05-01 10:00:01.000', '2026-05-01', 1.2, 1, 'green'), (1, '2026-05-01 10:00:11.000', '2026-05-01', 1.1, 2, 'green'),
 (1, '2026-05-01 10:00:21.000', '2026-05-01', 1.3, 3, 'red'),   (1, '2026-05-01 10:00:31.000', '2026-05-01', 4.0, 4, 'green'),
 (1, '2026-05-01 10:00:41.000', '2026-05-01', 1.0, 5, NULL),
 (2, '2026-05-02 09:00:01.000', '2026-05-02', 2.0, 6, 'green'), (2, '2026-05-02 09:00:11.000', '2026-05-02', 3.0, 7, 'green');
INSERT INTO gates (run_id, at, day, gate, reason) VALUES
 (1, '2026-05-01 10:00:21.100', '2026-05-01', 'zgap', 'vermelho'), (1, '2026-05-01 10:00:41.100', '2026-05-01', 'zgap', 'vermelho'),
 (1, '2026-05-01 10:00:41.200', '2026-05-01', 'cooldown', 'ativo');
INSERT INTO placements (run_id, at, day, row, unit, stake_p0, stake_p1, target_p0, target_p1, ok_p0, ok_p1, method_p0) VALUES
 (1, '2026-05-01 10:00:01.500', '2026-05-01', 0, 1, 1, 2, 2.0, 1.5, 1, 1, 'native'),
 (1, '2026-05-01 10:00:11.500', '2026-05-01', 1, 1, 1, 2, 2.0, 1.5, 1, 1, 'native'),
 (1, '2026-05-01 10:00:21.500', '2026-05-01', 2, 1, 1, 2, 2.0, 1.5, 1, 0, 'native'),
 (1, '2026-05-01 10:00:31.500', '2026-05-01', 2, 1, 4, 4, 2.0, 1.5, 1, 1, 'cdp_insertText'),
 (2, '2026-05-02 09:00:11.500', '2026-05-02', 0, 1, 1, 2, 2.0, 1.5, 1, 1, 'native');
INSERT INTO watchers (run_id, at, day, panel, clicked, mult, target, timeout, ticks) VALUES
 (1, '2026-05-01 10:00:11.010', '2026-05-01', 0, 0, NULL, 2.0, 1, 30), (1, '2026-05-01 10:00:11.020', '2026-05-01', 1, 0, NULL, 1.5, 1, 30),
 (1, '2026-05-01 10:00:41.010', '2026-05-01', 0, 1, 2.02, 2.0, 0, 50), (1, '2026-05-01 10:00:41.020', '2026-05-01', 1, 1, 1.48, 1.5, 0, 40);
INSERT INTO settlements (run_id, at, day, crash, outcome, pnl_change, daily_pnl, round_idx, cycles) VALUES
 (1, '2026-05-01 10:00:11.100', '2026-05-01', 1.1, 'loss', -3, -3, 1, 0),
 (1, '2026-05-01 10:00:21.100', '2026-05-01', 1.3, 'loss', -3, -6, 2, 0),
 (1, '2026-05-01 10:00:41.100', '2026-05-01', 1.0, 'reset', 5, -1, 0, 1);
INSERT INTO latencies (run_id, at, day, crash_to_armed_ms) VALUES
 (1, '2026-05-01 10:00:01.600', '2026-05-01', 80), (1, '2026-05-01 10:00:11.600', '2026-05-01', 100),
 (1, '2026-05-01 10:00:31.600', '2026-05-01', 120), (1, '2026-05-01 10:00:41.600', '2026-05-01', 300);
INSERT INTO events (run_id, at, day, kind, detail) VALUES
 (1, '2026-05-01 10:10:00.000', '2026-05-01', 'stream_reconnect', 'timeout'), (1, '2026-05-01 10:20:00.000', '2026-05-01', 'stream_reconnect', 'eof'),
 (1, '2026-05-01 10:30:00.000', '2026-05-01', 'poll_failed', '500'), (1, '2026-05-01 10:40:00.000', '2026-05-01', 'cloud_change', 'unit 1 -> 2');
INSERT INTO balances (run_id, at, day, balance, house_change, pnl_change, mismatch) VALUES
 (1, '2026-05-01 10:00:11.200', '2026-05-01', 97, -3, -3, 0), (1, '2026-05-01 10:00:21.200', '2026-05-01', 93, -4, -3, 1);
)sql");
}

}  // namespace

// A rehearsal's virtual pairs on the same day as real ones: each report sees its own only.
TEST(JournalReport, RehearsalIsReportedApart) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  write_fixture(path);
  // Checked before the rehearsal run is added, so the later true can only come from that run.
  EXPECT_FALSE(day_has_rehearsal(path, "2026-05-02"));
  // Only the run row carries the rehearsal flag; the crashes, placement and settlement point to it
  // through run_id 3. They fall on the same day as run 2, so filtering by day alone would mix the
  // two sides.
  exec_sql(path, R"sql(
INSERT INTO runs (id, started_at, day, version, house, strategy, unit, rehearsal) VALUES
 (3, '2026-05-02 12:00:00.000', '2026-05-02', '1.0', 'VOREDA', 'S1', 1, 1);
INSERT INTO crashes (run_id, received_at, day, value) VALUES
 (3, '2026-05-02 12:00:01.000', '2026-05-02', 1.9), (3, '2026-05-02 12:00:11.000', '2026-05-02', 5.0);
INSERT INTO placements (run_id, at, day, row, unit, stake_p0, stake_p1, target_p0, target_p1, ok_p0, ok_p1, method_p0) VALUES
 (3, '2026-05-02 12:00:01.500', '2026-05-02', 0, 1, 1, 1, 1.5, 3.0, 1, 1, 'ensaio');
INSERT INTO settlements (run_id, at, day, crash, outcome, pnl_change, daily_pnl, round_idx, cycles) VALUES
 (3, '2026-05-02 12:00:11.100', '2026-05-02', 5.0, 'reset', 2.44, 2.44, 0, 1);
)sql");
  EXPECT_TRUE(day_has_rehearsal(path, "2026-05-02"));
  EXPECT_FALSE(day_has_rehearsal(path, "2026-05-01"));

  const DayReport real = read_day_report(path, "2026-05-02");
  EXPECT_FALSE(real.rehearsal);
  EXPECT_EQ(real.rounds, 2);
  EXPECT_EQ(real.pairs, 1);
  EXPECT_DOUBLE_EQ(real.pnl, 0.0);
  ASSERT_TRUE(real.in_flight);  // the real pair still waits; the rehearsal's settlement is not its

  // The last argument picks the rehearsal side. Both sides happen to have two rounds and one pair,
  // so it is the P&L and the pair in flight that tell them apart.
  const DayReport rehearsal = read_day_report(path, "2026-05-02", std::nullopt, true);
  EXPECT_TRUE(rehearsal.rehearsal);
  EXPECT_EQ(rehearsal.rounds, 2);
  EXPECT_EQ(rehearsal.pairs, 1);
  EXPECT_NEAR(rehearsal.pnl, 2.44, 1e-9);
  EXPECT_FALSE(rehearsal.in_flight);
  EXPECT_EQ(report_lines(rehearsal).front(),
            "relatório do dia 2026-05-02 — ENSAIO (pares virtuais, nenhum real)");
  EXPECT_EQ(report_json(rehearsal).at("rehearsal"), true);
}

// Reads a busy day, a day with only an open pair and an empty day from one fixture, then looks
// closer at the first two through the report's text and CSV.
TEST(JournalReport, FiguresPerDay) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  write_fixture(path);

  struct Row {
    const char* day;
    int64_t rounds, pairs, wins_p0, wins_p1;
    double pnl, min_pnl;
    int64_t losing_run, held_zgap, held_cooldown;
    double lat_median, lat_p90;  // -1: none
    int64_t faults, mismatches;
    bool in_flight;
  };
  // On the first day the P&L runs -3, -6, -1, which gives the lowest point of -6 and a losing run
  // of 2. The latencies 80, 100, 120 and 300 have a median of (100 + 120) / 2 = 110 and a p90 of
  // 300. Two reconnects and one failed poll make 3 faults; the cloud change is not counted. The
  // open pair on the second day adds nothing to the P&L.
  const Row rows[] = {
      {"2026-05-01", 5, 3, 1, 1, -1.0, -6.0, 2, 2, 1, 110.0, 300.0, 3, 1, false},
      {"2026-05-02", 2, 1, 0, 0, 0.0, 0.0, 0, 0, 0, -1, -1, 0, 0, true},
      {"2026-05-03", 0, 0, 0, 0, 0.0, 0.0, 0, 0, 0, -1, -1, 0, 0, false},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(w.day);
    const DayReport r = read_day_report(path, w.day);
    EXPECT_EQ(r.rounds, w.rounds);
    EXPECT_EQ(r.pairs, w.pairs);
    EXPECT_EQ(r.wins_p0, w.wins_p0);
    EXPECT_EQ(r.wins_p1, w.wins_p1);
    EXPECT_NEAR(r.pnl, w.pnl, 1e-9);
    EXPECT_NEAR(r.min_pnl, w.min_pnl, 1e-9);
    EXPECT_EQ(r.longest_losing_run, w.losing_run);
    // A gate that held nothing back may have no entry in the map, and at() would throw for it, so
    // a missing entry is read as 0.
    EXPECT_EQ(r.held_back.count("zgap") ? r.held_back.at("zgap") : 0, w.held_zgap);
    EXPECT_EQ(r.held_back.count("cooldown") ? r.held_back.at("cooldown") : 0, w.held_cooldown);
    EXPECT_EQ(r.latency_median_ms.value_or(-1), w.lat_median);
    EXPECT_EQ(r.latency_p90_ms.value_or(-1), w.lat_p90);
    EXPECT_EQ(r.fault_total(), w.faults);
    EXPECT_EQ(r.balance_mismatches, w.mismatches);
    EXPECT_EQ(r.in_flight.has_value(), w.in_flight);
  }

  const DayReport first = read_day_report(path, "2026-05-01");
  // The optionals are dereferenced below, so the test has to stop here if either is empty.
  ASSERT_TRUE(first.slippage_median && first.slippage_worst);
  // Slippage is the cashed multiplier less the target: 2.02 - 2.0 = +0.02 on P0 and 1.48 - 1.5 =
  // -0.02 on P1. The median of the two is 0 and the worst is the most negative. The watchers that
  // never clicked have no multiplier and take no part.
  EXPECT_NEAR(*first.slippage_median, 0.0, 1e-9);
  EXPECT_NEAR(*first.slippage_worst, -0.02, 1e-9);
  // Each pair carries the settlement that closed it; the half-programmed pair is not one.
  ASSERT_EQ(first.pair_rows.size(), 3u);
  EXPECT_EQ(first.pair_rows[0].outcome, "loss");
  EXPECT_EQ(first.pair_rows[2].outcome, "reset");
  // This method appears only on the placement at 10:00:31.500, so it proves that the
  // half-programmed pair before it was passed over.
  EXPECT_EQ(first.pair_rows[2].method, "cdp_insertText");

  // The pair in flight is its own line, apart from the day's P&L.
  const auto lines = report_lines(read_day_report(path, "2026-05-02"));
  // Calling back() on an empty vector is undefined, so the test stops here if there are no lines.
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("par em voo"), std::string::npos) << lines.back();
  // The money at stake is the sum of both panels' stakes, 1 + 2, written with a decimal comma.
  EXPECT_NE(lines.back().find("em jogo R$ 3,00"), std::string::npos) << lines.back();

  const std::string csv = report_csv(first);
  // Three pairs give four line ends, so there is one line besides the pairs.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
  // Days come newest first, and 2026-05-03, which has no rows, is not listed.
  EXPECT_EQ(journal_days(path), (std::vector<std::string>{"2026-05-02", "2026-05-01"}));
}

// The journal object stays open throughout, so both reports are read through a second connection
// while the writer still has the file.
TEST(JournalReport, ReadsWhileAWriterHoldsTheFile) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  auto j = Journal::open(path);
  ASSERT_TRUE(j);
  j->run_started("1.0", "VOREDA", "S1", 1.0);
  j->crash(1.5, 1, "green");
  j->settlement(1.5, "loss", -3.0, -3.0, 1, 0);
  // The flush has to come before the read, so that what was just journaled is in the file when the
  // report looks.
  j->flush();
  const std::string today = journal_stamp_now().day;
  EXPECT_EQ(read_day_report(path, today).rounds, 1);
  j->crash(2.5, 2, "green");
  j->flush();
  // A new read picks up the second crash. That crash came without a settlement, so the rounds go
  // up to 2 while the P&L stays at -3.
  const DayReport r = read_day_report(path, today);
  EXPECT_EQ(r.rounds, 2);
  EXPECT_NEAR(r.pnl, -3.0, 1e-9);
}

// Settlements close the pair of their own number: a pair given up while queued (never settled)
// shifts nothing, and a pair whose bets the house refused closes with no P&L.
TEST(JournalReport, SettlementsCloseThePairOfTheirNumber) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  auto j = Journal::open(path);
  ASSERT_TRUE(j);
  j->run_started("1.0", "VOREDA", "S1", 1.0);
  // Puts the same stake on both panels under the given pair number, which later settlements and
  // refusals use to find the pair.
  auto placed = [&](int64_t id, double stake) {
    PanelPlacement p{stake, 1.5, 100, true, "", ""};
    j->placement(0, 1.0, p, p, id);
  };
  placed(1, 1.0);
  j->settlement(1.2, "advance", -2.0, -2.0, 1, 0, 1);
  placed(2, 2.0);  // given up while queued: no settlement
  placed(3, 3.0);
  // Carries number 3 while pair 2 is still open. Matching by order would give this result to pair
  // 2 and leave pair 3 without one.
  j->settlement(2.0, "reset", 3.0, 1.0, 0, 1, 3);
  placed(4, 1.0);  // both bets refused
  j->refusal(4, 0, "refused", "saldo insuficiente");
  j->refusal(4, 1, "refused", "");
  j->flush();
  const DayReport r = read_day_report(path, journal_stamp_now().day);
  ASSERT_EQ(r.pair_rows.size(), 4u);
  EXPECT_EQ(r.pair_rows[0].outcome, "advance");
  EXPECT_FALSE(r.pair_rows[1].settled);
  EXPECT_EQ(r.pair_rows[2].outcome, "reset");
  EXPECT_EQ(r.pair_rows[2].pnl_change, 3.0);
  // Both panels were refused, so the pair is closed without a settlement, and its stakes are not
  // counted as lost.
  EXPECT_EQ(r.pair_rows[3].outcome, "refused");
  EXPECT_EQ(r.pair_rows[3].pnl_change, 0.0);
  // Pair 2 never got a result, but newer pairs followed it and the newest is closed, so it must
  // not be shown as still in play.
  EXPECT_FALSE(r.in_flight.has_value());
}

// Pairs an earlier run left out and a later start took care of: one booked from the evidence the
// page gave, one named without a result. The report closes both and counts the booked one in
// the day's P&L.
TEST(JournalReport, PairsLeftOutByAnEarlierRunAreShown) {
  TempDir dir;
  const std::string path = dir.file("journal.sqlite3");
  {
    // Each block is one run of the program. The journal is closed when the block ends, before the
    // next one opens the same file, and a pair without a settlement by then is left out.
    auto j = Journal::open(path);
    ASSERT_TRUE(j);
    j->run_started("1.0", "VOREDA", "S1", 1.0);
    PanelPlacement p{2.0, 1.5, 100, true, "", ""};
    j->placement(0, 1.0, p, p, 1);
    j->settlement(1.2, "advance", -4.0, -4.0, 1, 0, 1);
    j->placement(1, 1.0, p, p, 2);  // out when the run was killed
    j->flush();
  }
  {
    auto j = Journal::open(path);
    j->run_started("1.0", "VOREDA", "S1", 1.0);
    // The first two arguments name the run that left the pair and the pair's number in that run.
    // Both are needed, since numbers start again with each run: runs 1 and 2 each have a pair 1.
    // The file is new, so the run ids are 1, 2 and 3 in the order the runs started.
    j->left_pair(1, 2, "watchers", "advance", -4.0, "registros dos saques na página");
    PanelPlacement p{8.0, 1.5, 100, true, "", ""};
    j->placement(2, 1.0, p, p, 1);  // out when this run was killed too
    j->flush();
  }
  {
    auto j = Journal::open(path);
    j->run_started("1.0", "VOREDA", "S1", 1.0);
    // With no evidence there is no P&L to give, so the amount is left empty instead of 0, which
    // would read as a known result.
    j->left_pair(2, 1, "none", "", std::nullopt, "página sem os registros dos saques e sem saldo da casa");
    j->flush();
  }
  const DayReport r = read_day_report(path, journal_stamp_now().day);
  ASSERT_EQ(r.pair_rows.size(), 3u);
  EXPECT_EQ(r.pair_rows[1].outcome, "advance");
  EXPECT_EQ(r.pair_rows[1].pnl_change, -4.0);
  EXPECT_EQ(r.pair_rows[2].outcome, "unknown");
  EXPECT_FALSE(r.in_flight.has_value());
  // The settled pair and the one booked later give -4 - 4 = -8. The pair without a known result
  // adds nothing, although 16 was staked on it.
  EXPECT_DOUBLE_EQ(r.pnl, -8.0);
  EXPECT_EQ(r.left_settled, 1);
  EXPECT_EQ(r.left_unknown, 1);
  const auto lines = report_lines(r);
  // Compares the whole line, leading spaces included, so a change to the report's wording or
  // indent has to be made here as well.
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "  pares deixados por uma execução anterior: 1 liquidado(s) na partida, 1 sem resultado "
                "conhecido (nada registrado)"),
      lines.end());
}

// A valid day needs the exact YYYY-MM-DD form and must exist in the calendar: 29 February passes
// in 2024, a leap year, and fails in 2025. Missing zero padding, slashes and a trailing space are
// refused too.
TEST(JournalReport, DayValidation) {
  for (const char* good : {"2026-05-01", "2024-02-29", "2026-12-31"}) EXPECT_TRUE(valid_day(good)) << good;
  for (const char* bad : {"", "2026-5-01", "2026-02-30", "2025-02-29", "2026-13-01", "2026-00-10",
                          "26-05-01x", "2026/05/01", "2026-05-01 "})
    EXPECT_FALSE(valid_day(bad)) << bad;
}

// The terminal: report, --json, --csv, and exit status 2 for a bad day or an unreadable journal.
TEST(ReportCommand, TerminalOptions) {
  TempDir home;
  // Must come before journal_path(), so that the test and the program it starts both look for the
  // journal under the temporary home, not the user's own.
  setenv("HOME", home.path().c_str(), 1);
  const std::string path = journal_path();
  const std::string dir = path.substr(0, path.rfind('/'));
  // The fixture is written straight to this path later, and SQLite creates a missing file but not
  // a missing directory.
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string bin = std::string(QUORVANE_BIN_DIR) + "/quorvane-operator";
  // Runs the real program through the shell and returns its exit status, or -1 if it did not exit
  // normally. Error output is merged into the text, so the checks below find a message whichever
  // stream it was written to.
  auto run = [&](const std::string& args, std::string* out) {
    const std::string cmd = "HOME='" + home.path() + "' '" + bin + "' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    // The same string is used for every run, so old text has to go first or a check could match
    // the output of an earlier command.
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    // pclose returns a wait status, not the exit code, so the code has to be taken out with the
    // macros.
    const int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  std::string out;
  // Before the first run there is nothing to report, and that is no failure.
  EXPECT_EQ(run("--report", &out), 0);
  EXPECT_NE(out.find("Nada registrado ainda"), std::string::npos) << out;

  // Written only now, because the check above needs a home without a journal.
  write_fixture(path);
  // The date has the right form but does not exist, so it must be refused with status 2, not
  // reported as an empty day.
  EXPECT_EQ(run("--report --day 2026-02-30", &out), 2);
  EXPECT_NE(out.find("dia inválido"), std::string::npos) << out;

  EXPECT_EQ(run("--report --day 2026-05-01", &out), 0) << out;
  EXPECT_NE(out.find("P&L do dia: R$ -1,00 (ponto mais baixo R$ -6,00)"), std::string::npos) << out;

  EXPECT_EQ(run("--report --day 2026-05-01 --json", &out), 0) << out;
  // Parses everything the command printed, errors included, so one stray line around the JSON
  // would fail the test.
  const Json j = Json::parse(out);
  EXPECT_EQ(j["day"], "2026-05-01");
  EXPECT_EQ(j["rounds"], 5);
  EXPECT_EQ(j["pairs"], 3);
  EXPECT_EQ(j["held_back"]["zgap"], 2);
  EXPECT_EQ(j["latency_ms"]["p90"], 300.0);
  EXPECT_EQ(j["faults"], 3);
  EXPECT_EQ(j["balance_mismatches"], 1);
  for (const char* k : {"pnl_brl", "min_pnl_brl", "wins_p0", "wins_p1"}) EXPECT_TRUE(j.contains(k)) << k;

  const std::string csv = home.file("pairs.csv");
  EXPECT_EQ(run("--report --day 2026-05-01 --csv '" + csv + "'", &out), 0) << out;
  const std::string text = quorvane::test::read_file(csv);
  // The same count as for the CSV built in memory: three pairs and one further line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;

  // Overwrites the journal with bytes that lack SQLite's file header, so it can no longer be
  // opened as a database. This has to stay last, since the runs above need the fixture.
  quorvane::test::write_file(path, std::string(4096, 'x'));
  // Removes SQLite's side files as well, so that no pages left in an old write-ahead log can stand
  // in for the overwritten ones.
  for (const char* f : {"-wal", "-shm"}) std::remove((path + f).c_str());
  // The day itself is valid, so status 2 here can only come from the journal, unlike the bad date
  // above.
  EXPECT_EQ(run("--report --day 2026-05-01", &out), 2);
  EXPECT_NE(out.find("diário ilegível"), std::string::npos) << out;
}
