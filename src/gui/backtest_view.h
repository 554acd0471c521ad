// "Simular": rehearses a strategy with the backtest, off the UI thread. The strategy is the
// one the cloud selects (its unit and settings with it) or a file; the crashes come from the
// journal's recorded rounds, a file, or synthetic rounds with a seed; Monte Carlo draws many
// synthetic runs and shows their spread. A run shows its progress and can be cancelled; its
// result stays until the next one.
#pragma once

#include <QWidget>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "backtest.h"
#include "ui_poster.h"

class QAreaSeries;
class QCheckBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace quorvane::gui {

class BacktestCharts;
class BacktestForm;
struct BacktestJob;
struct BacktestOutcome;

// The form on the left, the results on the right; a click runs the job off the UI thread.
class BacktestView : public QWidget {
  Q_OBJECT
 public:
  // `journal_file` empty: the configured journal.
  explicit BacktestView(QWidget* parent = nullptr, std::string journal_file = "");
  ~BacktestView() override;

  // Replays `crashes` (or, when empty, `synthetic` rounds drawn from `seed`) on a worker
  // thread; the figures and the curve appear when it is done.
  void run(BacktestOptions opts, std::vector<CrashRecord> crashes, long long synthetic = 0,
           uint64_t seed = 1);
  // `runs` Monte Carlo runs of `rounds` synthetic rounds from `seed` on, on a worker thread;
  // the figures and the fan appear when it is done.
  void run_monte_carlo(BacktestOptions opts, long long runs, long long rounds, uint64_t seed);
  bool busy() const { return busy_; }

  // The form's and the results' widgets (BacktestForm, BacktestCharts own them).
  // Strategy: the cloud's current one, or a file (one entry of the cloud's "strategies")
  // with an optional settings file. Typing a path picks the file.
  QRadioButton* strategy_from_cloud;
  QRadioButton* strategy_from_file;
  QLabel* cloud_strategy;  // what the cloud selected, once fetched
  QLineEdit* strategy_path;
  QLineEdit* settings_path;
  // Crashes: the journal's days from..to, a file, or synthetic rounds.
  QRadioButton* crashes_from_journal;
  QRadioButton* crashes_from_file;
  QRadioButton* crashes_synthetic;
  QDateEdit* journal_from;
  QDateEdit* journal_to;
  QLineEdit* crashes_path;
  QSpinBox* synthetic_rounds;
  QSpinBox* seed;
  // Monte Carlo: synthetic runs of synthetic_rounds each, against a bankroll.
  QCheckBox* monte_carlo;
  QSpinBox* runs;
  QDoubleSpinBox* bankroll;

  QPushButton* simulate_current;  // "Simular a estratégia atual"
  QPushButton* simulate;          // with the form's choices
  QPushButton* cancel;
  QProgressBar* progress;
  QLabel* figures;  // the figures, or the reason the inputs were refused
  QLabel* note;     // progress and cancellation
  QChartView* chart_view;
  QLineSeries* curve;       // a single run's P&L by round
  QLineSeries* fan_upper;   // Monte Carlo: p95 by round
  QLineSeries* fan_lower;   // p5
  QAreaSeries* fan_band;    // between them
  QLineSeries* fan_median;  // p50
  QValueAxis* round_axis;
  QValueAxis* money_axis;

 signals:
  void finished();

 private:
  void start_from_form(bool current_strategy);
  void launch(BacktestJob job);
  void finish(BacktestOutcome out);
  void set_progress(long long done, long long total);

  UiPosterPtr poster_;
  std::string journal_file_;
  BacktestForm* form_;
  BacktestCharts* charts_;
  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  bool busy_ = false;
};

}  // namespace quorvane::gui
