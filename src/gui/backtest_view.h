// "Simular": rehearses a strategy on recorded or synthetic rounds with the backtest, off the
// UI thread, and shows its figures and P&L curve.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "backtest.h"
#include "ui_poster.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QChart;
class QChartView;
class QLineSeries;

namespace quorvane::gui {

class BacktestView : public QWidget {
  Q_OBJECT
 public:
  explicit BacktestView(QWidget* parent = nullptr);
  ~BacktestView() override;

  // Replays `crashes` (or, when empty, `synthetic` rounds drawn from `seed`) on a worker
  // thread; the figures and the curve appear when it is done.
  void run(BacktestOptions opts, std::vector<CrashRecord> crashes, long long synthetic = 0,
           uint64_t seed = 1);
  bool busy() const { return busy_; }

  // The form: a strategy file (one entry of the cloud's "strategies"), an optional settings
  // file, and a crash file or, when that is empty, a number of synthetic rounds and a seed.
  QLineEdit* strategy_path;
  QLineEdit* settings_path;
  QLineEdit* crashes_path;
  QSpinBox* synthetic_rounds;
  QSpinBox* seed;
  QPushButton* simulate;
  QLabel* figures;  // the figures, or the reason the inputs were refused
  QChartView* chart_view;
  QLineSeries* curve;

 signals:
  void finished();

 private:
  void start_from_form();
  void show_result(const BacktestResult& r);

  UiPosterPtr poster_;
  bool busy_ = false;
};

}  // namespace quorvane::gui
