// The backtest view's form: the strategy, the crashes, Monte Carlo, the buttons, the progress
// and the note. Typing a path or a number picks the source it belongs to; the form reads
// itself into a request for the run side, which checks it.
#pragma once

#include <QWidget>
#include <string>

#include "backtest_inputs.h"

class QCheckBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace quorvane::gui {

class BacktestForm : public QWidget {
  Q_OBJECT
 public:
  explicit BacktestForm(QWidget* parent);

  // What the form asks for. `current_strategy`: the cloud's current one, whatever is chosen.
  // `journal_file` empty: the configured journal.
  BacktestRequest request(bool current_strategy, const std::string& journal_file);

  // Buttons and progress while a run goes on (`busy`) or not; `journal_read`: the run starts
  // with a journal read of unknown length, shown as work going on until the first progress.
  void set_busy(bool busy, bool journal_read = false);
  void set_progress(long long done, long long total);

  QRadioButton* strategy_from_cloud;
  QRadioButton* strategy_from_file;
  QLabel* cloud_strategy;
  QLineEdit* strategy_path;
  QLineEdit* settings_path;
  QRadioButton* crashes_from_journal;
  QRadioButton* crashes_from_file;
  QRadioButton* crashes_synthetic;
  QDateEdit* journal_from;
  QDateEdit* journal_to;
  QLineEdit* crashes_path;
  QSpinBox* synthetic_rounds;
  QSpinBox* seed;
  QCheckBox* monte_carlo;
  QSpinBox* runs;
  QDoubleSpinBox* bankroll;
  QPushButton* simulate_current;
  QPushButton* simulate;
  QPushButton* cancel;
  QProgressBar* progress;
  QLabel* note;

 private:
  QWidget* strategy_group();
  QWidget* crash_group();
  QWidget* monte_carlo_group();
  void pick_sources_as_typed();
  void browse(QLineEdit* into, const QString& title, const QString& filter);
};

}  // namespace quorvane::gui
