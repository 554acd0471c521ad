// The history window under the offscreen platform: it fills from a journal without the UI
// waiting, follows the day picker, exports CSV, reports an unreadable journal, and opens
// from the status window's footer.
#include "history_window.h"

#include <QChartView>
#include <QDateEdit>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "gui_test_support.h"
#include "journal.h"

namespace quorvane::test {
namespace {

using gui::HistoryWindow;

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
  EXPECT_EQ(w->pairs_table()->item(2, 7)->text().toStdString(), "em voo");
  ASSERT_EQ(w->chart_view()->chart()->series().size(), 1);
  EXPECT_EQ(static_cast<QLineSeries*>(w->chart_view()->chart()->series().at(0))->count(), 3);
  EXPECT_NE(w->status_label()->text().toStdString().find("R$-6.00"), std::string::npos);
  EXPECT_EQ(w->tabs()->tabText(0).toStdString(), "Dia");

  const std::string csv = dir.file("out.csv");
  EXPECT_TRUE(w->export_csv(csv));
  const std::string text = read_file(csv);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;

  // Another day: an empty table and curve, not the old one.
  w->day_picker()->setDate(QDate(2020, 1, 2));
  ASSERT_TRUE(wait_until([&] { return w->loads_applied() >= 2; }));
  ASSERT_TRUE(w->shown());
  EXPECT_EQ(w->shown()->day, "2020-01-02");
  EXPECT_EQ(w->pairs_table()->rowCount(), 0);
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
