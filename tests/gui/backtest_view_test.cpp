// The "Simular" view: it runs the backtest off the UI thread, shows the same figures the
// terminal prints, draws the curve or the Monte Carlo fan, simulates the cloud's current
// strategy with its unit and settings, can be cancelled, and says why it refuses bad inputs.
#include "backtest_view.h"

#include <QAreaSeries>
#include <QChartView>
#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QValueAxis>

#include "config.h"
#include "gui_style.h"
#include "gui_test_support.h"
#include "journal.h"
#include "sim_process.h"

namespace quorvane::test {
namespace {

// Drives gui::BacktestView through its own widgets: a test fills the form, clicks a button, runs
// the event loop until the finished signal arrives, then reads the labels and chart series.
// Expected values are either worked out by hand for a short crash list or computed by calling
// Backtest or monte_carlo directly with the same inputs. Most of the tests share the three rows
// below, so changing a stake or target here also changes the hand-worked figures.
const char* STRATEGY = R"({"code": "S1", "schedule": [
  {"b1_stake": 1, "b1_target": 1.30, "b2_stake": 1, "b2_target": 2.00},
  {"b1_stake": 2, "b1_target": 1.30, "b2_stake": 1.5, "b2_target": 2.00},
  {"b1_stake": 4, "b1_target": 1.30, "b2_stake": 2, "b2_target": 2.00}]})";

TEST(BacktestView, ShowsFiguresAndCurveOfACrashFile) {
  TempDir dir;
  write_file(dir.file("s.json"), STRATEGY);
  write_file(dir.file("c.txt"), "1.00\n1.10\n1.28\n2.50\n1.27\n1.97\n1.98\n1.00\n1.00\n1.00\n");
  gui::BacktestView v;
  v.show();
  v.strategy_path->setText(QString::fromStdString(dir.file("s.json")));
  v.crashes_path->setText(QString::fromStdString(dir.file("c.txt")));
  const std::thread::id ui = std::this_thread::get_id();
  bool done = false;
  // Connected without a receiver object, the lambda runs in whichever thread emits the signal, so
  // the id comparison catches a finished emitted from the worker.
  QObject::connect(&v, &gui::BacktestView::finished, [&] {
    EXPECT_EQ(std::this_thread::get_id(), ui);
    done = true;
  });
  QTest::mouseClick(v.simulate, Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return done; }));
  const std::string text = v.figures->text().toStdString();
  // The first round places nothing, hence 9 pairs. The totals fit bets that pay 0.03 under their
  // target, at 1.27 and 1.97, and need a crash above that. Rounds 2 to 4 give -2.00, then
  // 2*0.27-1.5 = -0.96, then 4*0.27+2*0.97 = 3.02: a completed cycle, up 0.06. Rounds 5 to 7
  // repeat it, as a crash of exactly 1.27 or 1.97 still loses, reaching 0.12. The last three lose
  // 2, 3.5 and 6, a lost cycle of 11.50, ending at -11.38.
  for (const char* s :
       {"10 rodadas, 9 pares", "P&L: R$-11.38", "drawdown máximo: R$11.50", "ciclos completos/perdidos: 2/1"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  // One point per round, including the first one without a bet, so index 3 is the balance after
  // the fourth round. The count is asserted first because at(3) needs that point to exist.
  ASSERT_EQ(v.curve->count(), 10);
  EXPECT_DOUBLE_EQ(v.curve->at(3).y(), 0.06);
  EXPECT_TRUE(v.simulate->isEnabled());
}

// The spin boxes read as a Brazilian user writes numbers, and take typed amounts that way; their
// step arrows stand out from the dark field (the app's style is in place, as in the app).
TEST(BacktestView, SpinBoxesUseBrazilianNumbersAndVisibleArrows) {
  gui::BacktestView v;
  v.show();
  v.bankroll->setValue(1234.56);
  EXPECT_EQ(v.bankroll->text().toStdString(), "R$ 1.234,56");
  v.synthetic_rounds->setValue(1000000);
  EXPECT_EQ(v.synthetic_rounds->text().toStdString(), "1.000.000");
  // A seed is an identifier rather than an amount, so unlike the round count it shows no thousands
  // separators.
  v.seed->setValue(123456);
  EXPECT_EQ(v.seed->text().toStdString(), "123456");
  // Selecting everything makes the typed text replace the old amount instead of being inserted
  // into it.
  v.bankroll->selectAll();
  QTest::keyClicks(v.bankroll, "2.500,75");
  // Commits the typed text at once, without needing Enter or a loss of focus before value() is
  // read.
  v.bankroll->interpretText();
  EXPECT_DOUBLE_EQ(v.bankroll->value(), 2500.75);

  // Pixels near the text colour in the step buttons (the right 18 pixels): the arrows.
  const QImage shot = v.runs->grab().toImage();
  const QColor text(gui::TEXT);
  int bright = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = shot.width() - 18; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      // The three channel differences are summed: 19 off in each gives 57 and counts, 20 off in
      // each gives 60 and does not.
      if (std::abs(c.red() - text.red()) + std::abs(c.green() - text.green()) +
              std::abs(c.blue() - text.blue()) <
          60)
        ++bright;
    }
  EXPECT_GE(bright, 12) << "arrow pixels: " << bright;
}

TEST(BacktestView, SyntheticRoundsRepeatForASeedAndBadInputsAreSaid) {
  TempDir dir;
  write_file(dir.file("s.json"), STRATEGY);
  gui::BacktestView v;
  v.strategy_path->setText(QString::fromStdString(dir.file("s.json")));
  v.synthetic_rounds->setValue(5000);
  v.seed->setValue(3);
  auto simulate = [&] {
    bool done = false;
    // The slot holds a reference to this call's own flag, so it is disconnected before returning;
    // otherwise the next run would write to a dead local.
    auto c = QObject::connect(&v, &gui::BacktestView::finished, [&] { done = true; });
    QTest::mouseClick(v.simulate, Qt::LeftButton);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A timeout is recorded and the disconnect still happens.
    EXPECT_TRUE(wait_until([&] { return done; }, 30));
    QObject::disconnect(c);
    return v.figures->text().toStdString();
  };
  const std::string a = simulate();
  EXPECT_NE(a.find("5000 rodadas"), std::string::npos) << a;
  EXPECT_EQ(simulate(), a);

  write_file(dir.file("empty.txt"), "");
  v.crashes_path->setText(QString::fromStdString(dir.file("empty.txt")));
  EXPECT_NE(simulate().find("arquivo de crashes vazio"), std::string::npos);
  write_file(dir.file("norows.json"), R"({"schedule": []})");
  // The empty crash file has to go first, or its own error could be the one reported instead of
  // the missing rows.
  v.crashes_path->clear();
  v.strategy_path->setText(QString::fromStdString(dir.file("norows.json")));
  EXPECT_NE(simulate().find("não tem linhas"), std::string::npos) << v.figures->text().toStdString();
  // The window says what its form lacks in its own words, not in the terminal's options.
  v.strategy_path->clear();
  EXPECT_EQ(simulate(), "escolha o arquivo da estratégia, ou simule a estratégia atual da cloud");
}

// Clicks `button` and waits for the view to finish; returns the figures.
std::string click_and_wait(gui::BacktestView& v, QPushButton* button, double seconds = 60) {
  bool done = false;
  auto c = QObject::connect(&v, &gui::BacktestView::finished, [&] { done = true; });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(wait_until([&] { return done; }, seconds));
  QObject::disconnect(c);
  return v.figures->text().toStdString();
}

BacktestOptions three_rows(double bankroll) {
  BacktestOptions o;
  o.schedule = Json::parse(STRATEGY)["schedule"];
  o.bankroll = bankroll;
  return o;
}

TEST(BacktestView, MonteCarloFanHoldsThePercentilesOfTheSeededRuns) {
  gui::BacktestView v;
  v.show();
  bool done = false;
  QObject::connect(&v, &gui::BacktestView::finished, [&] { done = true; });
  // Starts the run without the form: 60 runs of 400 rounds with seed 9, from a bankroll of R$30.
  // Losing all three rows costs 2 + 3.5 + 6 = 11.50, so three lost cycles in a row are enough to
  // ruin a run.
  v.run_monte_carlo(three_rows(30.0), 60, 400, 9);
  EXPECT_TRUE(v.busy());
  ASSERT_TRUE(wait_until([&] { return done; }, 60));

  MonteCarloOptions m;
  // Must equal the number of fan points the view asks for, or the two fans would be thinned to
  // different rounds and could not be compared index by index.
  m.fan_points = 200;
  const MonteCarloResult want = monte_carlo(three_rows(30.0), 60, 400, 9, m);
  ASSERT_EQ(v.fan_median->count(), static_cast<int>(want.fan.size()));
  ASSERT_EQ(v.fan_upper->count(), v.fan_median->count());
  ASSERT_EQ(v.fan_lower->count(), v.fan_median->count());
  for (int k = 0; k < v.fan_median->count(); ++k) {
    const FanPoint& p = want.fan[static_cast<size_t>(k)];
    EXPECT_EQ(v.fan_median->at(k).x(), static_cast<double>(p.round));
    // Exact equality is intended: the same seed and options must reproduce the same runs, so even
    // a rounding difference means the view computed something else.
    EXPECT_EQ(v.fan_median->at(k).y(), p.p50) << k;
    EXPECT_EQ(v.fan_upper->at(k).y(), p.p95) << k;
    EXPECT_EQ(v.fan_lower->at(k).y(), p.p5) << k;
  }
  EXPECT_EQ(v.fan_median->at(v.fan_median->count() - 1).x(), 400.0);
  EXPECT_EQ(v.curve->count(), 0);
  // Keeps the checks on the ruin text meaningful, since with no ruined run they would only compare
  // zeros.
  EXPECT_GT(want.ruined, 0);
  const std::string share = QString::asprintf("%.1f%%", want.ruined_share * 100.0).toStdString();
  EXPECT_NE(
      v.figures->text().toStdString().find("perderam a banca: " + std::to_string(want.ruined) + " (" + share),
      std::string::npos)
      << v.figures->text().toStdString();
  EXPECT_NE(v.chart_view->chart()->title().toStdString().find(share), std::string::npos);
  // The axes hold the whole band.
  const auto* y = v.money_axis;
  // Checking the lower line against the minimum and the upper against the maximum covers the
  // median too, as it lies between them.
  for (int k = 0; k < v.fan_lower->count(); ++k) {
    EXPECT_LE(y->min(), v.fan_lower->at(k).y());
    EXPECT_GE(y->max(), v.fan_upper->at(k).y());
  }
}

TEST(BacktestView, CancelStopsTheRunAndKeepsThePreviousResult) {
  TempDir dir;
  write_file(dir.file("s.json"), STRATEGY);
  gui::BacktestView v;
  v.show();
  v.strategy_path->setText(QString::fromStdString(dir.file("s.json")));
  v.synthetic_rounds->setValue(500);
  const std::string first = click_and_wait(v, v.simulate);
  ASSERT_NE(first.find("500 rodadas"), std::string::npos) << first;
  const int points = v.curve->count();

  // Far more than could finish: a million rounds a run, against a bankroll that lasts.
  v.monte_carlo->setChecked(true);
  // With the rounds below this asks for 100000 * 1000000 = 10^11 rounds. At a unit of R$1 a round
  // loses at most R$6, so a million rounds cost under R$6 million and the R$100 million bankroll
  // cannot end a run early.
  v.runs->setValue(100000);
  v.synthetic_rounds->setValue(1000000);
  v.bankroll->setValue(100000000);
  bool done = false;
  QObject::connect(&v, &gui::BacktestView::finished, [&] { done = true; });
  QTest::mouseClick(v.simulate, Qt::LeftButton);
  // Fatal, because cancelling an idle view would prove nothing about stopping a run.
  ASSERT_TRUE(v.busy());
  EXPECT_TRUE(v.progress->isVisible());
  EXPECT_TRUE(v.cancel->isEnabled());
  EXPECT_FALSE(v.simulate->isEnabled());
  // Lets the worker get going while events are still handled, so the cancel lands in the middle of
  // the simulation.
  QTest::qWait(200);
  QTest::mouseClick(v.cancel, Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return done; }, 30));
  EXPECT_FALSE(v.busy());
  EXPECT_NE(v.note->text().toStdString().find("cancelada"), std::string::npos);
  // The cancellation is reported in the separate note label, which leaves the earlier figures and
  // curve as they were.
  EXPECT_EQ(v.figures->text().toStdString(), first);
  EXPECT_EQ(v.curve->count(), points);
  EXPECT_FALSE(v.progress->isVisible());
  EXPECT_TRUE(v.simulate->isEnabled());
}

// The simulated cloud selects S2 at R$2.50 a unit with a daily cap of 3 bets; S1 is listed
// too. "Simular a estratégia atual" replays S2 with that unit and those settings.
TEST(BacktestView, SimulatesTheStrategyTheCloudSelects) {
  Json tenants = SimProcess::default_tenants();
  Json& t = tenants["tenants"][0];
  t["state"]["strategy"] = "S2";
  t["state"]["unit_brl"] = 2.5;
  t["state"]["cap_diario_limit"] = 3;
  t["strategies"].push_back(Json{{"code", "S2"}, {"schedule", Json::parse(STRATEGY)["schedule"]}});
  SimProcess::Options o;
  o.game = false;
  o.tenants_json = tenants.dump();
  SimProcess sim(o);
  HomeScope home;
  // The view is handed neither key nor address; it has to find both in this saved config, so this
  // comes before the click.
  save_config({{"api_key", SimProcess::default_api_key()}, {"cloud_url", sim.cloud_url()}});

  TempDir dir;
  const std::string crashes = "1.00\n1.10\n1.28\n2.50\n1.27\n1.97\n1.98\n1.00\n1.00\n1.00\n";
  write_file(dir.file("c.txt"), crashes);
  gui::BacktestView v;
  v.show();
  v.crashes_path->setText(QString::fromStdString(dir.file("c.txt")));
  ASSERT_EQ(v.simulate_current->text().toStdString(), "Simular a estratégia atual");
  const std::string text = click_and_wait(v, v.simulate_current);

  // The same replay by hand, with what the cloud holds.
  auto expected_pnl = [&](const Json& state, const Json& schedule) {
    // Replays through Backtest directly, passing the whole state as settings so that the daily cap
    // limits this run as it does the view's.
    BacktestOptions e;
    e.schedule = schedule;
    e.unit = state["unit_brl"];
    e.settings = state;
    Backtest bt(e);
    for (double c : {1.00, 1.10, 1.28, 2.50, 1.27, 1.97, 1.98, 1.00, 1.00, 1.00}) {
      CrashRecord r;
      r.value = c;
      bt.feed(r);
    }
    // Adding 0.0 turns a negative zero into a positive one, which would otherwise print as -0.00.
    return QString::asprintf("P&L: R$%.2f", bt.result().pnl + 0.0).toStdString();
  };
  // Read back from the running simulator rather than from the JSON above, so the expected replay
  // uses the state as it is served.
  const Json state = sim.get("/control/state");
  const std::string want = expected_pnl(state, Json::parse(STRATEGY)["schedule"]);
  EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  EXPECT_NE(text.find("10 rodadas, 3 pares"), std::string::npos) << text;  // the cap of 3
  EXPECT_NE(v.cloud_strategy->text().toStdString().find("S2 · unit R$2.5"), std::string::npos)
      << v.cloud_strategy->text().toStdString();
  EXPECT_TRUE(v.strategy_from_cloud->isChecked());

  // The dashboard switches to S1: the next click follows it.
  sim.post("/control/state", {{"strategy", "S1"}, {"unit_brl", 1.0}});
  const std::string again = click_and_wait(v, v.simulate_current);
  EXPECT_NE(v.cloud_strategy->text().toStdString().find("S1 · unit R$1.0"), std::string::npos);
  const Json s1 = SimProcess::default_tenants()["tenants"][0]["strategies"][0]["schedule"];
  EXPECT_NE(again.find(expected_pnl(sim.get("/control/state"), s1)), std::string::npos) << again;
  // Guards against a stale result: the second click must have replaced the text of the first.
  EXPECT_NE(again, text);
}

TEST(BacktestView, ReplaysTheJournalsRoundsOfTheDaysChosen) {
  TempDir dir;
  write_file(dir.file("s.json"), STRATEGY);
  const std::string path = dir.file("journal.sqlite3");
  migrate_journal_file(path);
  exec_sql(path, R"sql(
INSERT INTO crashes (run_id, received_at, day, value, zgap) VALUES
 (1, '2026-05-01 10:00:00.000', '2026-05-01', 1.50, 'green'),
 (1, '2026-05-02 10:00:00.000', '2026-05-02', 2.50, 'green'),
 (1, '2026-05-02 10:00:10.000', '2026-05-02', 1.00, 'green'),
 (1, '2026-05-03 10:00:00.000', '2026-05-03', 3.00, 'green');
)sql");
  // The journal path goes to the constructor, and the crash file field stays empty so that it does
  // not compete as a source.
  gui::BacktestView v(nullptr, path);
  v.strategy_path->setText(QString::fromStdString(dir.file("s.json")));
  v.journal_from->setDate(QDate(2026, 5, 2));
  v.journal_to->setDate(QDate(2026, 5, 3));
  EXPECT_TRUE(v.crashes_from_journal->isChecked());
  const std::string text = click_and_wait(v, v.simulate);
  // Both chosen days count in full: two crashes on the 2nd and one on the 3rd, with the 1st left
  // out. As before, the first round carries no bet, leaving 2 pairs.
  EXPECT_NE(text.find("3 rodadas, 2 pares"), std::string::npos) << text;

  v.journal_from->setDate(QDate(2026, 6, 1));
  v.journal_to->setDate(QDate(2026, 6, 2));
  EXPECT_NE(click_and_wait(v, v.simulate).find("nenhum crash no diário"), std::string::npos);
}

// No config is saved here, so the click must still end in finished, with the reason in the figures
// label and the button usable again.
TEST(BacktestView, CurrentStrategyWithoutAKeyIsALine) {
  HomeScope home;
  gui::BacktestView v;
  const std::string text = click_and_wait(v, v.simulate_current);
  EXPECT_NE(text.find("sem api_key configurada"), std::string::npos) << text;
  EXPECT_TRUE(v.simulate_current->isEnabled());
}

}  // namespace
}  // namespace quorvane::test
