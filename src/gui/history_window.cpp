#include "history_window.h"

#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <fstream>

#include "backtest_view.h"
#include "journal.h"
#include "plain_text.h"

namespace quorvane::gui {

namespace {

struct ReadResult {
  std::optional<DayReport> report;
  std::string error;
};

QTableWidgetItem* cell(const std::string& text) {
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

}  // namespace

HistoryWindow::HistoryWindow(QWidget* parent, std::string journal_file)
    : QDialog(parent), journal_file_(std::move(journal_file)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8("Histórico"));
  resize(820, 620);
  poster_ = UiPoster::create(this);

  auto* root = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  root->addWidget(tabs_);

  auto* day_page = new QWidget(tabs_);
  auto* col = new QVBoxLayout(day_page);
  auto* bar = new QHBoxLayout();
  day_picker_ = new QDateEdit(QDate::currentDate(), day_page);
  day_picker_->setCalendarPopup(true);
  day_picker_->setDisplayFormat("yyyy-MM-dd");
  export_ = new QPushButton("Exportar CSV", day_page);
  status_ = new QLabel(QString::fromUtf8("carregando…"), day_page);
  bar->addWidget(new QLabel("Dia:", day_page));
  bar->addWidget(day_picker_);
  bar->addWidget(status_, 1);
  bar->addWidget(export_);
  col->addLayout(bar);

  chart_view_ = new QChartView(new QChart(), day_page);
  chart_view_->chart()->legend()->hide();
  chart_view_->chart()->setTitle("P&L do dia (R$)");
  chart_view_->setMinimumHeight(240);
  col->addWidget(chart_view_, 1);

  table_ = new QTableWidget(0, 9, day_page);
  table_->setHorizontalHeaderLabels(
      {"hora", "linha", "P0 R$", "P0 alvo", "P1 R$", "P1 alvo", "crash", "resultado", "P&L R$"});
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->verticalHeader()->hide();
  col->addWidget(table_, 1);
  tabs_->addTab(day_page, "Dia");
  tabs_->addTab(new BacktestView(tabs_), "Simular");

  connect(day_picker_, &QDateEdit::dateChanged, this,
          [this](const QDate& d) { load_day(d.toString("yyyy-MM-dd").toStdString()); });
  connect(export_, &QPushButton::clicked, this, [this] {
    if (!shown_) return;
    const QString path = QFileDialog::getSaveFileName(
        this, "Exportar CSV", QString::fromStdString("quorvane-" + shown_->day + ".csv"), "CSV (*.csv)");
    if (!path.isEmpty()) export_csv(path.toStdString());
  });
  load_day(day_picker_->date().toString("yyyy-MM-dd").toStdString());
}

HistoryWindow::~HistoryWindow() { poster_->detach(); }

void HistoryWindow::add_tab(QWidget* page, const QString& title) { tabs_->addTab(page, title); }

void HistoryWindow::load_day(const std::string& day) {
  const int generation = ++generation_;
  status_->setText(QString::fromUtf8("carregando…"));
  export_->setEnabled(false);
  const std::string file = journal_file_;
  run_then_post(
      poster_,
      [file, day] {
        ReadResult r;
        try {
          r.report = read_day_report(file, day);
        } catch (const std::exception& e) {
          r.error = e.what();
        }
        return r;
      },
      [this, generation, day](ReadResult r) { apply(generation, day, std::move(r.report), r.error); });
}

void HistoryWindow::apply(int generation, const std::string& day, std::optional<DayReport> report,
                          const std::string& error) {
  if (generation != generation_) return;  // a newer day was asked for meanwhile
  ++applied_;
  shown_ = std::move(report);
  table_->setRowCount(0);
  QChart* chart = chart_view_->chart();
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) chart->removeAxis(axis);
  if (!shown_) {
    status_->setText(QString::fromStdString(day + ": " + error));
    return;
  }
  const DayReport& r = *shown_;
  status_->setText(QString::fromStdString(r.day + " · " + std::to_string(r.pairs) + " pares · P&L R$" +
                                          signed_fixed(r.pnl, 2) + " (mínimo R$" +
                                          signed_fixed(r.min_pnl, 2) + ")"));
  export_->setEnabled(true);

  auto* series = new QLineSeries();
  series->append(0, 0.0);
  for (size_t i = 0; i < r.curve.size(); ++i) series->append(static_cast<double>(i + 1), r.curve[i].pnl);
  chart->addSeries(series);
  chart->createDefaultAxes();

  table_->setRowCount(static_cast<int>(r.pair_rows.size()));
  for (size_t i = 0; i < r.pair_rows.size(); ++i) {
    const PairRow& p = r.pair_rows[i];
    const int row = static_cast<int>(i);
    const std::string time = p.at.size() >= 19 ? p.at.substr(11, 8) : p.at;
    table_->setItem(row, 0, cell(time));
    table_->setItem(row, 1, cell(std::to_string(p.row + 1)));
    table_->setItem(row, 2, cell(fixed(p.stake_p0, 2)));
    table_->setItem(row, 3, cell(fixed(p.target_p0, 2)));
    table_->setItem(row, 4, cell(fixed(p.stake_p1, 2)));
    table_->setItem(row, 5, cell(fixed(p.target_p1, 2)));
    table_->setItem(row, 6, cell(p.crash ? fixed(*p.crash, 2) : ""));
    table_->setItem(row, 7, cell(p.settled ? p.outcome : "em voo"));
    table_->setItem(row, 8, cell(p.pnl_change ? signed_fixed(*p.pnl_change, 2) : ""));
  }
}

bool HistoryWindow::export_csv(const std::string& path) {
  if (!shown_) return false;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << report_csv(*shown_);
  f.close();
  if (!f) {
    status_->setText(QString::fromStdString("não foi possível gravar " + path));
    return false;
  }
  status_->setText(QString::fromStdString("CSV gravado: " + path));
  return true;
}

}  // namespace quorvane::gui
