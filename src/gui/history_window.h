// The history window: the day's P&L curve, the table of pairs placed, a day picker and
// "Exportar CSV", read from the run journal. Reads run on a worker thread; the window only
// ever applies finished results.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "journal_report.h"
#include "ui_poster.h"

class QChartView;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace quorvane::gui {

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
  QPushButton* export_button() const { return export_; }
  const std::optional<DayReport>& shown() const { return shown_; }
  int loads_applied() const { return applied_; }

 private:
  void apply(int generation, const std::string& day, std::optional<DayReport> report,
             const std::string& error);

  std::string journal_file_;
  UiPosterPtr poster_;
  QTabWidget* tabs_;
  QDateEdit* day_picker_;
  QTableWidget* table_;
  QChartView* chart_view_;
  QLabel* status_;
  QPushButton* export_;
  std::optional<DayReport> shown_;
  int generation_ = 0;
  int applied_ = 0;
};

}  // namespace quorvane::gui
