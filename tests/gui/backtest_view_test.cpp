// The "Simular" view: it runs the backtest off the UI thread, shows the same figures the
// terminal prints, draws the curve, and says why it refuses bad inputs.
#include "backtest_view.h"

#include <QChartView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSpinBox>

#include "gui_test_support.h"

namespace quorvane::test {
namespace {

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
  QObject::connect(&v, &gui::BacktestView::finished, [&] {
    EXPECT_EQ(std::this_thread::get_id(), ui);
    done = true;
  });
  QTest::mouseClick(v.simulate, Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return done; }));
  const std::string text = v.figures->text().toStdString();
  for (const char* s :
       {"10 rodadas, 9 pares", "P&L: R$-11.38", "drawdown máximo: R$11.50", "ciclos completos/perdidos: 2/1"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  ASSERT_EQ(v.curve->count(), 10);
  EXPECT_DOUBLE_EQ(v.curve->at(3).y(), 0.06);
  EXPECT_TRUE(v.simulate->isEnabled());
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
    auto c = QObject::connect(&v, &gui::BacktestView::finished, [&] { done = true; });
    QTest::mouseClick(v.simulate, Qt::LeftButton);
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
  v.crashes_path->clear();
  v.strategy_path->setText(QString::fromStdString(dir.file("norows.json")));
  EXPECT_NE(simulate().find("não tem linhas"), std::string::npos) << v.figures->text().toStdString();
}

}  // namespace
}  // namespace quorvane::test
