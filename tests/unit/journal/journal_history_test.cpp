// The history window's reading of a day: held rounds and faults with their reasons, and the
// multiplier each panel of a pair cashed out at, matched to the pair within its own run.
#include "journal_history.h"

#include <gtest/gtest.h>

#include <string>

#include "journal.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// Run 1 settles two pairs; run 2 settles one and has one in flight. Run 1's last watcher
// result was journaled late, after run 2 had placed its first pair: it still belongs to
// run 1's second pair.
void write_fixture(const std::string& path) {
  migrate_journal_file(path);
  exec_sql(path, R"sql(
INSERT INTO placements (run_id, at, day, row, unit, stake_p0, stake_p1, target_p0, target_p1, ok_p0, ok_p1) VALUES
 (1, '2026-05-01 10:00:05.000', '2026-05-01', 0, 1, 1, 1, 1.5, 3.0, 1, 1),
 (1, '2026-05-01 10:00:20.000', '2026-05-01', 1, 1, 2, 2, 1.5, 3.0, 1, 1),
 (2, '2026-05-01 10:00:25.000', '2026-05-01', 0, 1, 1, 1, 1.5, 3.0, 1, 1),
 (2, '2026-05-01 10:01:00.000', '2026-05-01', 1, 1, 2, 2, 1.5, 3.0, 1, 1);
INSERT INTO watchers (run_id, at, day, panel, clicked, mult, target) VALUES
 (1, '2026-05-01 10:00:12.000', '2026-05-01', 0, 1, 1.47, 1.5),
 (1, '2026-05-01 10:00:12.000', '2026-05-01', 1, 0, NULL, 3.0),
 (2, '2026-05-01 10:00:40.000', '2026-05-01', 0, 1, NULL, 1.5),
 (2, '2026-05-01 10:00:40.000', '2026-05-01', 1, 1, 2.97, 3.0),
 (1, '2026-05-01 10:00:41.000', '2026-05-01', 0, 0, NULL, 1.5);
INSERT INTO settlements (run_id, at, day, crash, outcome, pnl_change, daily_pnl) VALUES
 (1, '2026-05-01 10:00:12.000', '2026-05-01', 1.6, 'advance', -0.53, -0.53),
 (2, '2026-05-01 10:00:40.000', '2026-05-01', 3.5, 'reset', 2.44, 2.44),
 (1, '2026-05-01 10:00:41.000', '2026-05-01', 1.2, 'cycle_end', -4.0, -4.53);
INSERT INTO gates (run_id, at, day, gate, reason) VALUES
 (1, '2026-05-01 10:00:50.000', '2026-05-01', 'zgap', 'z-gap=red → não aposta (skipped=1)'),
 (1, '2026-05-02 08:00:00.000', '2026-05-02', 'janela', 'fora da janela');
INSERT INTO events (run_id, at, day, kind, detail) VALUES
 (1, '2026-05-01 10:00:30.000', '2026-05-01', 'stream_reconnect', 'conexão caiu'),
 (1, '2026-05-01 10:00:31.000', '2026-05-01', 'cloud_change', 'enabled=True');
)sql");
}

TEST(JournalHistory, PanelsCashoutsHeldRoundsAndFaultsOfTheDay) {
  TempDir dir;
  const std::string path = dir.file("j.sqlite3");
  write_fixture(path);
  const DayHistory h = read_day_history(path, "2026-05-01");
  ASSERT_EQ(h.report.pair_rows.size(), 4u);
  ASSERT_EQ(h.cashouts.size(), 4u);

  struct Want {
    bool read, clicked;
    std::optional<double> mult;
  };
  const Want want[4][2] = {
      {{true, true, 1.47}, {true, false, std::nullopt}},    // run 1, first pair
      {{true, false, std::nullopt}, {false, false, {}}},    // run 1, second pair: P1 never read
      {{true, true, std::nullopt}, {true, true, 2.97}},     // run 2: P0 clicked, multiplier unknown
      {{false, false, std::nullopt}, {false, false, {}}}};  // run 2, in flight
  for (size_t i = 0; i < 4; ++i)
    for (size_t p = 0; p < 2; ++p) {
      const PanelCashout& got = h.cashouts[i][p];
      EXPECT_EQ(got.read, want[i][p].read) << i << "/" << p;
      EXPECT_EQ(got.clicked, want[i][p].clicked) << i << "/" << p;
      EXPECT_EQ(got.mult, want[i][p].mult) << i << "/" << p;
    }

  ASSERT_EQ(h.held.size(), 1u);
  EXPECT_EQ(h.held[0].gate, "zgap");
  EXPECT_EQ(h.held[0].reason, "z-gap=red → não aposta (skipped=1)");
  EXPECT_EQ(h.held[0].at, "2026-05-01 10:00:50.000");
  ASSERT_EQ(h.faults.size(), 1u);  // a cloud change is no fault
  EXPECT_EQ(h.faults[0].kind, "stream_reconnect");
  EXPECT_EQ(h.faults[0].detail, "conexão caiu");
}

TEST(JournalHistory, AJournalWithoutTheTablesIsAnEmptyDay) {
  TempDir dir;
  const std::string path = dir.file("empty.sqlite3");
  exec_sql(path, "CREATE TABLE other (x INTEGER);");
  const DayHistory h = read_day_history(path, "2026-05-01");
  EXPECT_TRUE(h.held.empty());
  EXPECT_TRUE(h.faults.empty());
  EXPECT_TRUE(h.cashouts.empty());
  EXPECT_THROW(read_day_history(dir.file("missing.sqlite3"), "2026-05-01"), std::runtime_error);
}

}  // namespace
}  // namespace quorvane::test
