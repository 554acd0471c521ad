// The history window under the offscreen platform: it fills from a journal without the UI
// waiting, follows the day picker, draws the day over the time of day with its held rounds,
// faults and pair in flight, shows each panel's cash-out, exports CSV, reports an unreadable
// journal, and opens from the status window's footer.
#include "history_window.h"

#include <sqlite3.h>

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QValueAxis>
#include <cmath>

#include "gui_style.h"
#include "gui_test_support.h"
#include "journal.h"
#include "spreadsheet_reader.h"

namespace quorvane::test {
namespace {

using gui::HistoryWindow;

// The text in row `row` under the column headed `header`.
std::string at(const HistoryWindow* w, int row, const QString& header) {
  const auto& cols = HistoryWindow::columns();
  const int col = static_cast<int>(std::find(cols.begin(), cols.end(), header) - cols.begin());
  const QTableWidgetItem* item = w->pairs_table()->item(row, col);
  return item ? item->text().toStdString() : "";
}

// A journal with today's run: three pairs, the last one still in flight.
std::string write_today(const TempDir& dir) {
  const std::string path = dir.file("journal.sqlite3");
  auto j = Journal::open(path);
  j->run_started("1.0", "VOREDA", "S1", 1.0);
  for (int i = 0; i < 3; ++i) {
    j->crash(1.5, i, "green");
    j->placement(i, 1.0, {1.0, 2.0, 500, true, "", "native"}, {2.0, 1.5, 600, true, "", "native"});
    if (i < 2) j->settlement(1.2, "loss", -3.0, -3.0 * (i + 1), i + 1, 0);
  }
  j->flush();
  return path;
}

TEST(HistoryWindow, ShowsTheDayAndFollowsThePicker) {
  TempDir dir;
  const std::string path = write_today(dir);
  auto* w = new HistoryWindow(nullptr, path);
  w->show();
  ASSERT_TRUE(wait_until([&] { return w->loads_applied() >= 1; }));
  ASSERT_TRUE(w->shown());
  EXPECT_EQ(w->pairs_table()->rowCount(), 3);
  EXPECT_EQ(at(w, 2, "resultado"), "em voo");
  ASSERT_TRUE(w->pnl_series());
  EXPECT_EQ(w->pnl_series()->count(), 3);  // zero at the first pair, then two settlements
  EXPECT_NE(w->status_label()->text().toStdString().find("R$-6.00"), std::string::npos);
  EXPECT_EQ(w->tabs()->tabText(0).toStdString(), "Dia");

  const std::string csv = dir.file("out.csv");
  EXPECT_TRUE(w->export_csv(csv));
  const std::string text = read_file(csv);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  // As a spreadsheet in Portuguese opens it: a date, the day's P&L a number with its comma.
  const SpreadsheetSheet sheet = read_as_spreadsheet(text);
  EXPECT_TRUE(sheet.bom);
  ASSERT_EQ(sheet.rows.size(), 4u) << text;
  EXPECT_TRUE(spreadsheet_date(sheet.rows[1][sheet.column("data e hora")])) << text;
  EXPECT_EQ(sheet.rows[2][sheet.column("P&L do dia (R$)")], "-6,00") << text;
  EXPECT_EQ(sheet.rows[3][sheet.column("resultado")], "em voo") << text;

  // Another day: an empty table and curve, not the old one.
  w->day_picker()->setDate(QDate(2020, 1, 2));
  ASSERT_TRUE(wait_until([&] { return w->loads_applied() >= 2; }));
  ASSERT_TRUE(w->shown());
  EXPECT_EQ(w->shown()->day, "2020-01-02");
  EXPECT_EQ(w->pairs_table()->rowCount(), 0);
  w->close();
}

// 2026-05-01 of one run: three pairs (the last in flight), a round the z-gap held, a fault.
std::string write_day(const TempDir& dir) {
  const std::string path = dir.file("journal.sqlite3");
  migrate_journal_file(path);
  exec_sql(path, R"sql(
INSERT INTO placements (run_id, at, day, row, unit, stake_p0, stake_p1, target_p0, target_p1, ok_p0, ok_p1) VALUES
 (1, '2026-05-01 14:02:05.000', '2026-05-01', 0, 1, 1, 1, 1.5, 3.0, 1, 1),
 (1, '2026-05-01 14:20:10.000', '2026-05-01', 1, 1, 2, 2, 1.5, 3.0, 1, 1),
 (1, '2026-05-01 15:41:00.000', '2026-05-01', 0, 1, 1, 1, 1.5, 3.0, 1, 1);
INSERT INTO watchers (run_id, at, day, panel, clicked, mult, target) VALUES
 (1, '2026-05-01 14:02:20.000', '2026-05-01', 0, 1, 1.47, 1.5),
 (1, '2026-05-01 14:02:20.000', '2026-05-01', 1, 0, NULL, 3.0),
 (1, '2026-05-01 14:20:30.000', '2026-05-01', 0, 1, 1.47, 1.5),
 (1, '2026-05-01 14:20:30.000', '2026-05-01', 1, 1, 2.97, 3.0);
INSERT INTO settlements (run_id, at, day, crash, outcome, pnl_change, daily_pnl) VALUES
 (1, '2026-05-01 14:02:20.000', '2026-05-01', 1.6, 'advance', -0.53, -0.53),
 (1, '2026-05-01 14:20:30.000', '2026-05-01', 3.5, 'reset', 4.88, 4.35);
INSERT INTO gates (run_id, at, day, gate, reason) VALUES
 (1, '2026-05-01 15:00:00.000', '2026-05-01', 'zgap', 'z-gap=red → não aposta (skipped=1)');
INSERT INTO events (run_id, at, day, kind, detail) VALUES
 (1, '2026-05-01 15:30:00.000', '2026-05-01', 'devtools_reconnect', 'navegador fechou a conexão');
)sql");
  return path;
}

TEST(HistoryWindow, LimitMarksInALineOldestFirst) {
  auto mark = [](std::string at, std::string kind, std::string action, double value, bool rehearsal) {
    return gui::DayLimitMark{LimitMarkRow{0, "2026-12-18 " + at, "2026-12-18", kind, action, value},
                             rehearsal};
  };
  EXPECT_EQ(gui::limit_marks_line({}), "");
  EXPECT_EQ(
      gui::limit_marks_line({mark("15:10:00.000", "loss", "lifted", 50, false),
                             mark("14:02:10.500", "loss", "tripped", 50, false),
                             mark("16:00:00.000", "streak", "tripped", 3, true),
                             mark("17:00:00.000", "profit", "tripped", 1234.5, false)}),
      "limites: 14:02:10 perda do dia parou o dia (R$ 50,00) · 15:10:00 perda do dia liberado (R$ 50,00) · "
      "16:00:00 perdas seguidas parou o dia (3) (ensaio) · 17:00:00 meta de lucro do dia parou o dia "
      "(R$ 1.234,50)");
}

// The day's limit stops and lifts show under the day's line; a day without them shows none.
TEST(HistoryWindow, ShowsTheDaysLimitStopsAndLifts) {
  TempDir dir;
  const std::string path = write_today(dir);
  {
    auto j = Journal::open(path);
    j->limit_mark("loss", "tripped", 6, "", false);
    j->limit_mark("loss", "lifted", 6, "", false);
    j->limit_mark("streak", "tripped", 2, "", true);
    ASSERT_TRUE(j->flush_for(10));
  }
  auto* w = new HistoryWindow(nullptr, path);
  w->show();
  ASSERT_TRUE(wait_until([&] { return w->loads_applied() >= 1; }));
  EXPECT_TRUE(w->limits_label()->isVisible());
  const std::string text = w->limits_label()->text().toStdString();
  const auto tripped = text.find("perda do dia parou o dia (R$ 6,00)");
  const auto lifted = text.find("perda do dia liberado (R$ 6,00)");
  EXPECT_EQ(text.rfind("limites: ", 0), 0u) << text;
  EXPECT_NE(tripped, std::string::npos) << text;
  EXPECT_NE(lifted, std::string::npos) << text;
  EXPECT_LT(tripped, lifted) << text;
  EXPECT_NE(text.find("perdas seguidas parou o dia (2) (ensaio)"), std::string::npos) << text;

  w->day_picker()->setDate(QDate(2020, 1, 2));
  ASSERT_TRUE(wait_until([&] { return w->loads_applied() >= 2; }));
  EXPECT_FALSE(w->limits_label()->isVisible());
  w->close();
}

TEST(HistoryWindow, TheDayReadsInTimesAndReaisWithItsMarkersAndCashouts) {
  TempDir dir;
  auto* w = new HistoryWindow(nullptr, write_day(dir));
  w->load_day("2026-05-01");
  ASSERT_TRUE(wait_until([&] { return w->shown() && w->shown()->day == "2026-05-01"; }));

  // The x axis is the time of day on round minutes, and holds the whole day's events.
  QDateTimeAxis* x = w->time_axis();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->format().toStdString(), "HH:mm");
  EXPECT_EQ(x->min().time().second(), 0);
  EXPECT_EQ(x->min().time().minute() % 5, 0) << x->min().toString().toStdString();
  EXPECT_LE(x->min(), QDateTime(QDate(2026, 5, 1), QTime(14, 2, 5)));
  EXPECT_GE(x->max(), QDateTime(QDate(2026, 5, 1), QTime(15, 41, 0)));
  EXPECT_LE(x->max(), QDateTime(QDate(2026, 5, 1), QTime(16, 30, 0)));
  // The y axis: ticks on a round step anchored at zero, the range holding 0 and the P&L.
  QValueAxis* y = w->money_axis();
  ASSERT_TRUE(y);
  const double step = y->tickInterval();
  const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
  EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 ||
              std::fabs(mantissa - 2.5) < 1e-9 || std::fabs(mantissa - 5) < 1e-9)
      << step;
  EXPECT_LE(y->min(), -0.53);
  EXPECT_GE(y->max(), 4.35);
  EXPECT_DOUBLE_EQ(std::remainder(y->min(), step), 0.0);

  // Markers, each with its reason; the pair in flight apart from the curve.
  ASSERT_EQ(w->held_series()->count(), 1);
  // On the rug along the bottom of the plot, at the time it was held, drawn under the curve.
  EXPECT_EQ(w->held_series()->at(0).x(), QDateTime(QDate(2026, 5, 1), QTime(15, 0)).toMSecsSinceEpoch());
  EXPECT_GE(w->held_series()->at(0).y(), y->min());
  EXPECT_LT(w->held_series()->at(0).y(), y->min() + 0.05 * (y->max() - y->min()));
  const auto drawn = w->chart_view()->chart()->series();
  EXPECT_LT(drawn.indexOf(w->held_series()), drawn.indexOf(w->pnl_series()));
  EXPECT_GT(drawn.indexOf(w->fault_series()), drawn.indexOf(w->pnl_series()));
  EXPECT_NE(w->marker_tooltip(w->held_series(), 0).toStdString().find("z-gap=red → não aposta"),
            std::string::npos);
  ASSERT_EQ(w->fault_series()->count(), 1);
  EXPECT_NE(w->marker_tooltip(w->fault_series(), 0).toStdString().find("navegador fechou a conexão"),
            std::string::npos);
  ASSERT_EQ(w->in_flight_series()->count(), 1);
  EXPECT_NE(w->marker_tooltip(w->in_flight_series(), 0).toStdString().find("em voo"), std::string::npos);
  EXPECT_EQ(w->pnl_series()->count(), 3);  // the pair in flight is not on the curve

  // Each panel's cash-out; held rounds only when asked for.
  ASSERT_EQ(w->pairs_table()->rowCount(), 3);
  EXPECT_EQ(at(w, 0, "P0 saque"), "1.47×");
  EXPECT_EQ(at(w, 0, "P1 saque"), "perdeu");
  EXPECT_EQ(at(w, 1, "P1 saque"), "2.97×");
  EXPECT_EQ(at(w, 1, "P&L R$"), "+4.88");
  EXPECT_EQ(at(w, 2, "P0 saque"), "");
  w->held_toggle()->setChecked(true);
  ASSERT_EQ(w->pairs_table()->rowCount(), 4);
  EXPECT_EQ(at(w, 2, "hora"), "15:00:00");
  EXPECT_EQ(at(w, 2, "gate"), "zgap");
  EXPECT_EQ(at(w, 3, "resultado"), "em voo");
  w->held_toggle()->setChecked(false);
  EXPECT_EQ(w->pairs_table()->rowCount(), 3);
  w->close();
}

// How many pixels of the chart, as drawn in a 900×520 window, have the P&L curve's colour.
int curve_pixels(HistoryWindow* w) {
  w->resize(900, 520);
  w->show();
  QTest::qWait(50);
  const QImage shot = w->chart_view()->grab().toImage();
  const QColor curve(gui::VIOLET);
  int n = 0;
  for (int yy = 0; yy < shot.height(); ++yy)
    for (int xx = 0; xx < shot.width(); ++xx) {
      const QColor c = shot.pixelColor(xx, yy);
      if (std::abs(c.red() - curve.red()) + std::abs(c.green() - curve.green()) +
              std::abs(c.blue() - curve.blue()) <
          40)
        ++n;
    }
  return n;
}

// A day when a gate held hundreds of rounds (seen: 524 held among 1 276 pairs), between pairs
// settled all along the day: the held rounds lie on the rug, so the P&L curve shows as much as on
// the same day without them, and the fault is still drawn on the curve.
TEST(HistoryWindow, HundredsOfHeldRoundsLeaveTheCurveReadable) {
  TempDir quiet_dir, busy_dir;
  const std::string quiet = write_day(quiet_dir);
  const std::string busy = write_day(busy_dir);
  // 300 pairs settled every 6 s from 14:21, the P&L walking up and down by a few reais; on the
  // busy day a gate held the two rounds between each pair and the next (524 of them).
  std::string pairs =
      "INSERT INTO settlements (run_id, at, day, crash, outcome, pnl_change, daily_pnl) VALUES ";
  std::string held = "INSERT INTO gates (run_id, at, day, gate, reason) VALUES ";
  double pnl = 4.35;
  int held_count = 0;
  for (int i = 0; i < 300; ++i) {
    const QTime t = QTime(14, 21, 0).addSecs(6 * i);
    const double change = ((i * 7) % 5 - 2) * 0.9;
    pnl += change;
    pairs += std::string(i ? "," : "") + "(1, '2026-05-01 " + t.toString("HH:mm:ss").toStdString() +
             ".000', '2026-05-01', 2.0, 'advance', " + std::to_string(change) + ", " + std::to_string(pnl) +
             ")";
    for (int k = 1; k <= 2 && held_count < 524; ++k, ++held_count)
      held += std::string(held_count ? "," : "") + "(1, '2026-05-01 " +
              t.addSecs(2 * k).toString("HH:mm:ss").toStdString() +
              ".000', '2026-05-01', 'cooldown', 'cooldown')";
  }
  exec_sql(quiet, pairs + ";");
  exec_sql(busy, pairs + ";");
  exec_sql(busy, held + ";");

  int pixels[2] = {0, 0};
  const std::string paths[2] = {quiet, busy};
  for (int i = 0; i < 2; ++i) {
    auto* w = new HistoryWindow(nullptr, paths[i]);
    w->load_day("2026-05-01");
    ASSERT_TRUE(wait_until([&] { return w->shown() && w->shown()->day == "2026-05-01"; }));
    pixels[i] = curve_pixels(w);
    if (i == 1) {
      EXPECT_EQ(w->held_series()->count(), 525);
      ASSERT_EQ(w->fault_series()->count(), 1);
      EXPECT_NEAR(w->fault_series()->at(0).y(), pnl, 1e-6);  // on the curve, at the P&L of its time
    }
    w->close();
  }
  ASSERT_GT(pixels[0], 200);
  EXPECT_GE(pixels[1], pixels[0] * 9 / 10)
      << "curve pixels without held rounds " << pixels[0] << ", with " << pixels[1];
}

// A rehearsal on the same day: its virtual P&L is a dashed curve of its own, and nothing of it
// (pairs, held rounds) joins the real day's figures.
TEST(HistoryWindow, RehearsalIsADashedCurveApart) {
  TempDir dir;
  const std::string path = write_day(dir);
  exec_sql(path, R"sql(
INSERT INTO runs (id, started_at, day, version, house, rehearsal) VALUES
 (2, '2026-05-01 16:00:00.000', '2026-05-01', '1.0', 'VOREDA', 1);
INSERT INTO crashes (run_id, received_at, day, value) VALUES (2, '2026-05-01 16:00:05.000', '2026-05-01', 1.2);
INSERT INTO placements (run_id, at, day, row, unit, stake_p0, stake_p1, target_p0, target_p1, ok_p0, ok_p1) VALUES
 (2, '2026-05-01 16:00:05.100', '2026-05-01', 0, 1, 1, 1, 1.5, 3.0, 1, 1);
INSERT INTO settlements (run_id, at, day, crash, outcome, pnl_change, daily_pnl) VALUES
 (2, '2026-05-01 16:00:15.000', '2026-05-01', 1.1, 'advance', -2, -2);
INSERT INTO gates (run_id, at, day, gate, reason) VALUES (2, '2026-05-01 16:00:25.000', '2026-05-01', 'zgap', 'ensaio');
)sql");
  auto* w = new HistoryWindow(nullptr, path);
  w->load_day("2026-05-01");
  ASSERT_TRUE(wait_until([&] { return w->shown() && w->shown()->day == "2026-05-01"; }));
  EXPECT_EQ(w->shown()->pairs, 3);
  EXPECT_EQ(w->pnl_series()->count(), 3);
  EXPECT_EQ(w->held_series()->count(), 1);
  ASSERT_EQ(w->rehearsal_series()->count(), 2);
  EXPECT_EQ(w->rehearsal_series()->pen().style(), Qt::DashLine);
  EXPECT_DOUBLE_EQ(w->rehearsal_series()->at(1).y(), -2.0);
  EXPECT_LE(w->money_axis()->min(), -2.0);
  EXPECT_EQ(w->pairs_table()->rowCount(), 3);
  EXPECT_TRUE(w->status_label()->text().contains("ENSAIO")) << w->status_label()->text().toStdString();
  w->close();
}

TEST(HistoryWindow, OnlyTheNewestReadIsShown) {
  TempDir dir;
  const std::string path = write_today(dir);
  auto* w = new HistoryWindow(nullptr, path);
  // Three reads asked back to back: whatever order they finish in, the last day is shown.
  w->load_day("2020-01-01");
  w->load_day(journal_stamp_now().day);
  ASSERT_TRUE(wait_until(
      [&] { return w->loads_applied() >= 1 && w->shown() && w->shown()->day == journal_stamp_now().day; }));
  QTest::qWait(300);
  EXPECT_EQ(w->loads_applied(), 1);
  EXPECT_EQ(w->pairs_table()->rowCount(), 3);
  w->close();
}

// A year of rounds, 48 a day, each a settled pair with its two watcher results, written
// straight into the file (the writer would stamp them today), in rollback mode so that a
// writer's lock holds readers back.
std::string write_year(const TempDir& dir) {
  const std::string path = dir.file("journal.sqlite3");
  migrate_journal_file(path);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* sql = R"sql(
    PRAGMA journal_mode = DELETE;
    BEGIN;
    INSERT INTO runs (id, started_at, day, version, house, strategy, unit)
      VALUES (1, '2026-01-01 09:00:00.000', '2026-01-01', '1.0', 'VOREDA', 'S1', 1.0);
    CREATE TEMP TABLE rounds AS
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 365 * 48 - 1)
      SELECT i, date('2026-01-01', '+' || (i / 48) || ' days') AS day,
             time(32400 + (i % 48) * 600, 'unixepoch') AS hms FROM n;
    INSERT INTO crashes (run_id, received_at, day, value, round_id, zgap)
      SELECT 1, day || ' ' || hms || '.000', day, 1.5, i, 'green' FROM rounds;
    INSERT INTO placements (run_id, at, day, pair_id, row, unit, stake_p0, stake_p1, target_p0, target_p1,
                            ok_p0, ok_p1, msg_p0, msg_p1, method_p0, method_p1)
      SELECT 1, day || ' ' || hms || '.100', day, i, 0, 1.0, 1.0, 1.0, 1.3, 2.0, 1, 1, '', '', 'native',
             'native' FROM rounds;
    INSERT INTO watchers (run_id, at, day, pair_id, panel, clicked, mult, target, timeout, ticks)
      SELECT 1, day || ' ' || time(32400 + (i % 48) * 600 + 300, 'unixepoch') || '.000', day, i, p, 1 - p,
             CASE p WHEN 0 THEN 1.3 END, 1.3 + p * 0.7, p, 40 FROM rounds, (SELECT 0 AS p UNION ALL SELECT 1);
    INSERT INTO settlements (run_id, at, day, pair_id, crash, outcome, pnl_change, daily_pnl, round_idx, cycles)
      SELECT 1, day || ' ' || time(32400 + (i % 48) * 600 + 301, 'unixepoch') || '.000', day, i, 1.5, 'partial',
             -0.7, -0.7 * (i % 48 + 1), 1, 0 FROM rounds;
    COMMIT;)sql";
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return path;
}

// The read of a day of a year's journal is held up (another process writes to the file) for
// longer than the busy bar waits. Only a timer of the window's own thread lets the file go:
// were the read on that thread, the timer could not run until the read gave up.
TEST(HistoryWindow, StaysResponsiveWhileAYearLoads) {
  TempDir dir;
  const std::string path = write_year(dir);
  auto* w = new HistoryWindow(nullptr, path);
  w->show();
  ASSERT_TRUE(wait_until([&] { return w->loads_applied() >= 1; }));
  EXPECT_FALSE(w->busy_bar()->isVisible());

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(10);
  bool busy_while_held = false, released = false;
  int ticks_while_held = 0;
  QTimer::singleShot(3 * HistoryWindow::BUSY_AFTER_MS, [&] {
    busy_while_held = w->busy_bar()->isVisible();
    ticks_while_held = ticks;
    released = true;
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  });
  w->load_day("2026-06-15");
  ASSERT_TRUE(wait_until([&] { return w->loads_applied() >= 2; }));
  sqlite3_close(writer);
  EXPECT_TRUE(released);
  EXPECT_TRUE(busy_while_held);
  EXPECT_GT(ticks_while_held, 0);
  ASSERT_TRUE(w->shown()) << w->status_label()->text().toStdString();
  EXPECT_EQ(w->shown()->day, "2026-06-15");
  EXPECT_EQ(w->pairs_table()->rowCount(), 48);
  EXPECT_FALSE(w->busy_bar()->isVisible());
  w->close();
}

TEST(HistoryWindow, UnreadableJournalIsALineNotAHang) {
  TempDir dir;
  auto* w = new HistoryWindow(nullptr, dir.file("missing.sqlite3"));
  ASSERT_TRUE(wait_until([&] { return w->loads_applied() >= 1; }));
  EXPECT_FALSE(w->shown());
  EXPECT_NE(w->status_label()->text().toStdString().find("diário não encontrado"), std::string::npos);
  EXPECT_FALSE(w->export_button()->isEnabled());
  w->close();
}

TEST(HistoryWindow, OpensFromTheStatusWindowFooter) {
  HomeScope home;
  gui::StatusWindow sw(Json{{"api_key", "k"}, {"cloud_url", "http://127.0.0.1:1"}}, quiet_window_options());
  ASSERT_EQ(sw.history_button->text().toStdString(), "📈 Histórico");
  sw.history_button->click();
  HistoryWindow* w = nullptr;
  ASSERT_TRUE(wait_until([&] {
    w = sw.root->findChild<HistoryWindow*>();
    return w && w->loads_applied() >= 1;
  }));
  EXPECT_TRUE(w->isVisible());
  w->close();
}

}  // namespace
}  // namespace quorvane::test
