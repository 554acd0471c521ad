// The history window: the day's P&L over the time of day with the held rounds, the faults
// and the pair in flight marked on it, the table of pairs (each panel's cash-out), a day
// picker and "Exportar CSV", read from the run journal; beside it the "Simular" tab. Reads
// run on a worker thread; the window only ever applies finished results, and shows a busy
// bar while a read goes on for longer than a moment (a year of journal takes a while).
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "journal_history.h"
#include "journal_limits.h"
#include "ui_poster.h"

class QChartView;
class QCheckBox;
class QDateEdit;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QProgressBar;
class QPushButton;
class QScatterSeries;
class QTableWidget;
class QTabWidget;
class QValueAxis;

namespace quorvane::gui {

class BacktestView;

// A limit's mark of the day, for real money or for a rehearsal.
struct DayLimitMark {
  LimitMarkRow row;
  bool rehearsal = false;
};
// The day's limit marks in a line, oldest first: "limites: 14:02:10 perda do dia parou o dia
// (R$ 50,00) · 15:10:00 perda do dia liberado (R$ 50,00)", a rehearsal's with " (ensaio)"; empty
// when there is none.
std::string limit_marks_line(std::vector<DayLimitMark> marks);

class HistoryWindow : public QDialog {
  Q_OBJECT

 public:
  // A non-modal child window of `parent`, deleted when closed; starts reading today.
  HistoryWindow(QWidget* parent, std::string journal_file);
  ~HistoryWindow() override;

  // Starts reading `day` ("YYYY-MM-DD") on a worker; returns at once. A read finished
  // after a newer one was asked for is dropped.
  void load_day(const std::string& day);
  // Writes the shown day's pairs as CSV; false (and a line in the status label) on failure.
  bool export_csv(const std::string& path);

  // Other views of the journal go in as tabs beside "Dia".
  void add_tab(QWidget* page, const QString& title);

  QTabWidget* tabs() const { return tabs_; }
  QDateEdit* day_picker() const { return day_picker_; }
  QTableWidget* pairs_table() const { return table_; }
  QChartView* chart_view() const { return chart_view_; }
  QLabel* status_label() const { return status_; }
  // The day's limit stops and lifts (limit_marks_line); hidden when there is none.
  QLabel* limits_label() const { return limits_; }
  QPushButton* export_button() const { return export_; }
  QCheckBox* held_toggle() const { return held_toggle_; }
  // Shown while a read has run for longer than BUSY_AFTER_MS.
  QProgressBar* busy_bar() const { return busy_; }
  static constexpr int BUSY_AFTER_MS = 100;
  BacktestView* backtest_view() const { return backtest_; }
  // The day shown, or null before the first read and after a failed one.
  const DayReport* shown() const { return history_ ? &history_->report : nullptr; }
  int loads_applied() const { return applied_; }

  // The chart's parts, empty before the first read.
  QLineSeries* pnl_series() const { return pnl_; }
  QLineSeries* rehearsal_series() const { return rehearsal_; }  // dashed; empty without one
  QScatterSeries* held_series() const { return held_; }
  QScatterSeries* fault_series() const { return faults_; }
  QScatterSeries* in_flight_series() const { return in_flight_; }
  QDateTimeAxis* time_axis() const { return time_axis_; }
  QValueAxis* money_axis() const { return money_axis_; }
  // What the tooltip of marker `index` of `series` says.
  QString marker_tooltip(const QScatterSeries* series, int index) const;

  // The table's column headers, in order.
  static const std::vector<QString>& columns();

 private:
  void apply(int generation, const std::string& day, std::optional<DayHistory> history,
             const std::string& error, const std::string& limits = "");
  void draw_chart(const DayHistory& h);
  void fill_table();

  std::string journal_file_;
  UiPosterPtr poster_;
  QTabWidget* tabs_;
  QDateEdit* day_picker_;
  QTableWidget* table_;
  QChartView* chart_view_;
  QLabel* status_;
  QLabel* limits_;
  QPushButton* export_;
  QCheckBox* held_toggle_;
  QProgressBar* busy_;
  BacktestView* backtest_;
  QLineSeries* pnl_ = nullptr;
  QLineSeries* rehearsal_ = nullptr;
  QScatterSeries* held_ = nullptr;
  QScatterSeries* faults_ = nullptr;
  QScatterSeries* in_flight_ = nullptr;
  QDateTimeAxis* time_axis_ = nullptr;
  QValueAxis* money_axis_ = nullptr;
  std::vector<QString> held_tips_, fault_tips_, in_flight_tips_;
  std::optional<DayHistory> history_;
  int generation_ = 0;
  int applied_generation_ = 0;  // the read last applied
  int applied_ = 0;
};

}  // namespace quorvane::gui
