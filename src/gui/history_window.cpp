/*
 * Shows one journal day as a chart and a table, with a backtest tab beside them. load_day()
 * numbers each request in generation_ and hands the journal read to run_then_post(), whose result
 * goes to apply(); that drops results of older requests and keeps the accepted day in history_.
 * The chart, the table and the CSV are all made from history_, so toggling held rounds or
 * exporting does not read the journal again. Series pointers and tooltip lists belong to the chart
 * last drawn: apply() clears them together before draw_chart() fills them.
 */
#include "history_window.h"

#include <QBrush>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPen>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeZone>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "backtest_view.h"
#include "chart_scale.h"
#include "day_limits.h"
#include "gui_style.h"
#include "journal.h"
#include "plain_text.h"
#include "spreadsheet_csv.h"

namespace quorvane::gui {

namespace {

struct ReadResult {
  std::optional<DayHistory> history;
  std::string error;
  std::string limits;  // limit_marks_line of the day
};

// The day's limit marks of both sides; none when they cannot be read (the day shows all the same).
std::vector<DayLimitMark> day_limit_marks(const std::string& file, const std::string& day) {
  std::vector<DayLimitMark> out;
  // A failure on either side also drops the marks already collected, so the line cannot pass off
  // half of a day's limits as the whole.
  try {
    for (bool rehearsal : {false, true})
      for (LimitMarkRow& m : read_limit_marks_after(file, rehearsal, 0))
        if (m.day == day) out.push_back({std::move(m), rehearsal});
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

// The values are the table's column indices and must stay in the order of columns(): Time is 0,
// Gate is 11. A column added to one has to be added to the other at the same place.
enum Column { Time, Row, Stake0, Target0, Cash0, Stake1, Target1, Cash1, Crash, Result, Pnl, Gate };

QTableWidgetItem* cell(const std::string& text, const char* colour = nullptr) {
  auto* item = new QTableWidgetItem(QString::fromStdString(text));
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  if (colour) item->setForeground(QColor(colour));
  return item;
}

// A journal time ("YYYY-MM-DD HH:MM:SS.mmm", local) in milliseconds since the epoch.
double msecs(const std::string& at) {
  // Read with milliseconds first; if that fails, the first 19 characters are tried, which end at
  // the seconds. No zone is given, so Qt takes the time as local.
  QDateTime t = QDateTime::fromString(QString::fromStdString(at), "yyyy-MM-dd HH:mm:ss.zzz");
  if (!t.isValid())
    t = QDateTime::fromString(QString::fromStdString(at.substr(0, 19)), "yyyy-MM-dd HH:mm:ss");
  return static_cast<double>(t.toMSecsSinceEpoch());
}

// Skips the ten characters of the date and the separator, then takes eight for HH:MM:SS. A text
// shorter than 19 characters is shown whole rather than cut.
std::string clock_time(const std::string& at) { return at.size() >= 19 ? at.substr(11, 8) : at; }

// The day's running P&L at `at`: that of the last settlement at or before it.
double pnl_at(const DayReport& r, const std::string& at) {
  // Times of fixed width compare as text in clock order, and the loop relies on the curve being
  // sorted. If the running P&L is +5 from 10:00 and -3 from 10:10, a fault at 10:05 gets +5 and
  // one at 09:50 gets 0.
  double pnl = 0.0;
  for (const PnlPoint& p : r.curve) {
    if (p.at > at) break;
    pnl = p.pnl;
  }
  return pnl;
}

std::string cashout_text(const PanelCashout& c) {
  // Not read gives an empty cell, not a loss. A clicked cash-out shows its multiplier, or a plain
  // word when the multiplier is unknown.
  if (!c.read) return "";
  if (!c.clicked) return "perdeu";
  return c.mult ? fixed(*c.mult, 2) + "×" : "sacou";
}

QScatterSeries* markers(const QString& name, const char* colour, QScatterSeries::MarkerShape shape,
                        double size) {
  auto* s = new QScatterSeries();
  s->setName(name);
  s->setMarkerShape(shape);
  s->setMarkerSize(size);
  s->setColor(QColor(colour));
  s->setBorderColor(QColor(colour));
  return s;
}

// One held round on the rug: a thin amber tick, half see-through so that a busy stretch of the
// day reads as a denser band.
QImage rug_tick() {
  QImage tick(3, 12, QImage::Format_ARGB32_Premultiplied);
  tick.fill(Qt::transparent);
  QColor c(AMBER);
  // 150 of 255 covers about 59% of what lies beneath; two ticks on the same spot cover about 83%,
  // since 0.41 × 0.41 leaves 17%.
  c.setAlpha(150);
  QPainter p(&tick);
  p.fillRect(QRect(1, 0, 1, 12), c);
  return tick;
}

}  // namespace

std::string limit_marks_line(std::vector<DayLimitMark> marks) {
  if (marks.empty()) return "";
  // Stable, so marks with the same time keep the order they came in: the real side before the
  // rehearsal, as day_limit_marks() adds them.
  std::stable_sort(marks.begin(), marks.end(),
                   [](const DayLimitMark& a, const DayLimitMark& b) { return a.row.at < b.row.at; });
  std::string line = "limites:";
  const char* sep = " ";
  for (const DayLimitMark& m : marks) {
    // A kind or action that is not known here is printed as the mark holds it instead of being
    // left out.
    const auto kind = limit_kind_of(m.row.kind);
    line += sep;
    sep = " · ";
    line += clock_time(m.row.at) + " " + (kind ? limit_title(*kind) : m.row.kind);
    line += m.row.action == "lifted"    ? " liberado"
            : m.row.action == "tripped" ? " parou o dia"
                                        : " " + m.row.action;
    // A streak is a count, so 4.0 prints as 4; every other kind, including one that was not
    // recognised, prints as money.
    line += " (" +
            (kind == LimitKind::streak ? std::to_string(static_cast<long long>(std::llround(m.row.value)))
                                       : brl(m.row.value)) +
            ")";
    if (m.rehearsal) line += " (ensaio)";
  }
  return line;
}

const std::vector<QString>& HistoryWindow::columns() {
  static const std::vector<QString> c = {"hora",    "linha",    "P0 R$", "P0 alvo",   "P0 saque", "P1 R$",
                                         "P1 alvo", "P1 saque", "crash", "resultado", "P&L R$",   "gate"};
  return c;
}

HistoryWindow::HistoryWindow(QWidget* parent, std::string journal_file)
    : QDialog(parent), journal_file_(std::move(journal_file)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromUtf8("Histórico"));
  resize(980, 700);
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
  held_toggle_ = new QCheckBox("rodadas seguradas", day_page);
  held_toggle_->setToolTip(QString::fromUtf8("Mostrar na tabela as rodadas que um gate segurou"));
  status_ = new QLabel(QString::fromUtf8("carregando…"), day_page);
  status_->setStyleSheet(QString("color: %1;").arg(MUTED));
  busy_ = new QProgressBar(day_page);
  busy_->setRange(0, 0);  // no end known: the bar only moves
  busy_->setTextVisible(false);
  busy_->setMaximumWidth(120);
  busy_->setVisible(false);
  bar->addWidget(new QLabel("Dia:", day_page));
  bar->addWidget(day_picker_);
  bar->addWidget(busy_);
  bar->addWidget(status_, 1);
  bar->addWidget(held_toggle_);
  bar->addWidget(export_);
  col->addLayout(bar);
  limits_ = new QLabel(day_page);
  limits_->setObjectName("limit_marks");
  // Unknown kinds and actions reach this label as they were read; as plain text, a character such
  // as < is shown and not taken for markup.
  limits_->setTextFormat(Qt::PlainText);
  limits_->setWordWrap(true);
  limits_->setStyleSheet(QString("color: %1;").arg(AMBER));
  limits_->hide();
  col->addWidget(limits_);

  chart_view_ = new QChartView(new QChart(), day_page);
  style_chart(chart_view_->chart());
  chart_view_->chart()->setTitle("P&L do dia (R$)");
  chart_view_->chart()->legend()->setAlignment(Qt::AlignBottom);
  chart_view_->setRenderHint(QPainter::Antialiasing);
  chart_view_->setMinimumHeight(260);
  col->addWidget(chart_view_, 3);

  table_ = new QTableWidget(0, static_cast<int>(columns().size()), day_page);
  QStringList headers;
  for (const QString& c : columns()) headers << c;
  table_->setHorizontalHeaderLabels(headers);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Result also holds the reasons of held rounds, so it takes the width of its text while the
  // other columns share the rest.
  table_->horizontalHeader()->setSectionResizeMode(Result, QHeaderView::ResizeToContents);
  table_->verticalHeader()->hide();
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  col->addWidget(table_, 2);
  tabs_->addTab(day_page, "Dia");
  backtest_ = new BacktestView(tabs_, journal_file_);
  tabs_->addTab(backtest_, "Simular");

  // Connected after the picker has its date, so the first load is the explicit one at the end of
  // the constructor, which by then has the poster and the widgets it needs.
  connect(day_picker_, &QDateEdit::dateChanged, this,
          [this](const QDate& d) { load_day(d.toString("yyyy-MM-dd").toStdString()); });
  connect(held_toggle_, &QCheckBox::toggled, this, [this] { fill_table(); });
  connect(export_, &QPushButton::clicked, this, [this] {
    // history_ is empty after a failed read. The suggested file name takes the day of the loaded
    // report, so it names what is written.
    if (!history_) return;
    const QString path = QFileDialog::getSaveFileName(
        this, "Exportar CSV", QString::fromStdString("quorvane-" + history_->report.day + ".csv"),
        "CSV (*.csv)");
    if (!path.isEmpty()) export_csv(path.toStdString());
  });
  load_day(day_picker_->date().toString("yyyy-MM-dd").toStdString());
}

// Detached before the members go, because a read still under way holds a callback with this
// window's pointer.
HistoryWindow::~HistoryWindow() { poster_->detach(); }

void HistoryWindow::add_tab(QWidget* page, const QString& title) { tabs_->addTab(page, title); }

void HistoryWindow::load_day(const std::string& day) {
  // Only the newest number counts: if three days are picked quickly as requests 2, 3 and 4,
  // results 2 and 3 are dropped on arrival, whatever order they come in.
  const int generation = ++generation_;
  status_->setText(QString::fromUtf8("carregando…"));
  export_->setEnabled(false);
  // A quick read is never announced; a long one shows the bar until it is applied.
  QTimer::singleShot(BUSY_AFTER_MS, this, [this, generation] {
    // Both tests are needed: the first ignores the timer of a replaced request, the second the
    // timer of one that was already applied.
    if (generation == generation_ && applied_generation_ != generation) busy_->setVisible(true);
  });
  const std::string file = journal_file_;
  run_then_post(
      poster_,
      [file, day] {
        ReadResult r;
        try {
          r.history = read_day_history(file, day);
        } catch (const std::exception& e) {
          r.error = e.what();
        }
        if (r.history) r.limits = limit_marks_line(day_limit_marks(file, day));
        return r;
      },
      [this, generation, day](ReadResult r) {
        apply(generation, day, std::move(r.history), r.error, r.limits);
      });
}

void HistoryWindow::apply(int generation, const std::string& day, std::optional<DayHistory> history,
                          const std::string& error, const std::string& limits) {
  if (generation != generation_) return;  // a newer day was asked for meanwhile
  ++applied_;
  applied_generation_ = generation;
  busy_->setVisible(false);
  // Replaced even when the read failed, so the table and the export cannot go on using the
  // previous day.
  history_ = std::move(history);
  limits_->setText(QString::fromStdString(limits));
  limits_->setVisible(!limits.empty());
  QChart* chart = chart_view_->chart();
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) chart->removeAxis(axis);
  // removeAllSeries() has deleted the series, so the pointers are cleared before the early return
  // below could leave them dangling.
  pnl_ = rehearsal_ = nullptr;
  held_ = faults_ = in_flight_ = nullptr;
  time_axis_ = nullptr;
  money_axis_ = nullptr;
  held_tips_.clear();
  fault_tips_.clear();
  in_flight_tips_.clear();
  if (!history_) {
    table_->setRowCount(0);
    status_->setText(QString::fromStdString(day + ": " + error));
    return;
  }
  const DayReport& r = history_->report;
  std::string status = r.day + " · " + std::to_string(r.pairs) + " pares · P&L R$" + signed_fixed(r.pnl, 2) +
                       " (mínimo R$" + signed_fixed(r.min_pnl, 2) + ")";
  if (!history_->held.empty()) status += " · " + std::to_string(history_->held.size()) + " seguradas";
  if (!history_->faults.empty()) status += " · " + std::to_string(history_->faults.size()) + " falhas";
  if (history_->rehearsal && history_->rehearsal->pairs > 0)
    status += " · ENSAIO: " + std::to_string(history_->rehearsal->pairs) + " pares virtuais, P&L R$" +
              signed_fixed(history_->rehearsal->pnl, 2) + " (tracejado)";
  status_->setText(QString::fromStdString(status));
  export_->setEnabled(true);
  draw_chart(*history_);
  fill_table();
}

void HistoryWindow::draw_chart(const DayHistory& h) {
  const DayReport& r = h.report;
  QChart* chart = chart_view_->chart();

  // The curve starts at zero with the day's first pair and steps at each settlement.
  pnl_ = new QLineSeries();
  pnl_->setName("P&L");
  pnl_->setPen(QPen(QColor(VIOLET), 2));
  std::vector<double> xs;
  // Starting both at zero keeps the zero line inside the money range: a day that only won, up to
  // +40, gives 0 to 40.
  double lo = 0.0, hi = 0.0;
  if (!r.curve.empty()) {
    // The earlier of the first pair and the first settlement, so the zero point cannot lie after
    // the curve's own first point. With no settlement the series stays empty.
    const std::string start =
        r.pair_rows.empty() ? r.curve.front().at : std::min(r.pair_rows.front().at, r.curve.front().at);
    pnl_->append(msecs(start), 0.0);
    xs.push_back(msecs(start));
  }
  for (const PnlPoint& p : r.curve) {
    pnl_->append(msecs(p.at), p.pnl);
    xs.push_back(msecs(p.at));
    lo = std::min(lo, p.pnl);
    hi = std::max(hi, p.pnl);
  }

  // A rehearsal's virtual P&L, dashed: never part of the real curve.
  rehearsal_ = new QLineSeries();
  rehearsal_->setName("P&L ensaio");
  rehearsal_->setPen(QPen(QColor(AMBER), 2, Qt::DashLine));
  if (h.rehearsal && !h.rehearsal->curve.empty()) {
    const DayReport& e = *h.rehearsal;
    const std::string start =
        e.pair_rows.empty() ? e.curve.front().at : std::min(e.pair_rows.front().at, e.curve.front().at);
    rehearsal_->append(msecs(start), 0.0);
    xs.push_back(msecs(start));
    for (const PnlPoint& p : e.curve) {
      rehearsal_->append(msecs(p.at), p.pnl);
      xs.push_back(msecs(p.at));
      lo = std::min(lo, p.pnl);
      hi = std::max(hi, p.pnl);
    }
  }

  // Held rounds are a rug of thin ticks along the bottom of the plot, under the curve: a day can
  // hold hundreds of them, and on the curve they would bury it. Placed once the axis is known.
  held_ = markers("rodada segurada", AMBER, QScatterSeries::MarkerShapeRectangle, 9);
  held_->setLightMarker(rug_tick());
  for (const HeldRound& g : h.held) {
    // Only the time is settled here; a tooltip's index must match its point's index, so the later
    // loop that appends the points walks h.held in this same order.
    xs.push_back(msecs(g.at));
    held_tips_.push_back(QString::fromStdString(clock_time(g.at) + " · " + g.gate + "\n" + g.reason));
  }
  // Faults stay on the curve, large and outlined, above everything but the pair in flight.
  faults_ = markers("falha", RED, QScatterSeries::MarkerShapeRectangle, 11);
  faults_->setBorderColor(QColor(TEXT));
  for (const FaultMark& f : h.faults) {
    faults_->append(msecs(f.at), pnl_at(r, f.at));
    xs.push_back(msecs(f.at));
    fault_tips_.push_back(QString::fromStdString(clock_time(f.at) + " · " + f.kind + "\n" + f.detail));
  }
  // The pair in flight is not in the P&L yet: drawn apart, at the P&L it would move.
  in_flight_ = markers("par em voo", SKY, QScatterSeries::MarkerShapeCircle, 13);
  QColor ring_fill(SKY);
  ring_fill.setAlpha(60);
  in_flight_->setBrush(ring_fill);
  in_flight_->setPen(QPen(QColor(SKY), 2));
  if (r.in_flight) {
    const PairRow& p = *r.in_flight;
    in_flight_->append(msecs(p.at), r.pnl);
    xs.push_back(msecs(p.at));
    in_flight_tips_.push_back(
        QString::fromStdString(clock_time(p.at) + " · par em voo, fora do P&L\nP0 R$" + fixed(p.stake_p0, 2) +
                               " @ " + fixed(p.target_p0, 2) + "× | P1 R$" + fixed(p.stake_p1, 2) + " @ " +
                               fixed(p.target_p1, 2) + "× — em jogo R$" + fixed(p.stake_p0 + p.stake_p1, 2)));
  }

  double x_lo = 0, x_hi = 0;
  if (xs.empty()) {
    // Nothing that day: its working hours, so that the axis still reads as a day.
    const QDateTime d(QDate::fromString(QString::fromStdString(r.day), "yyyy-MM-dd"), QTime(0, 0));
    // The range is the full 24 hours from local midnight. With no points, lo and hi are both still
    // 0, and nice_scale() gets them like that.
    x_lo = static_cast<double>(d.toMSecsSinceEpoch());
    x_hi = x_lo + 24 * 3600 * 1000.0;
  } else {
    // xs joins several lists one after another and is not sorted as a whole, so its ends have to
    // be searched for.
    x_lo = *std::min_element(xs.begin(), xs.end());
    x_hi = *std::max_element(xs.begin(), xs.end());
  }
  const int offset = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x_lo)).offsetFromUtc();
  const AxisScale tx = time_scale(x_lo, x_hi, offset);
  const AxisScale ty = nice_scale(lo, hi);

  // This is 1.5% of the height above the bottom: an axis from -100 to 100 puts the ticks at -97.
  // It needs the final axis limits, so the points wait until here.
  const double rug_y = ty.lo + (ty.hi - ty.lo) * 0.015;
  for (const HeldRound& g : h.held) held_->append(msecs(g.at), rug_y);

  auto* zero = new QLineSeries();
  zero->setName("zero");
  QPen zero_pen(QColor(MUTED), 1, Qt::DashLine);
  zero->setPen(zero_pen);
  zero->append(tx.lo, 0.0);
  zero->append(tx.hi, 0.0);

  time_axis_ = new QDateTimeAxis();
  time_axis_->setFormat("HH:mm");
  time_axis_->setTitleText("hora");
  time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(tx.lo)),
                       QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(tx.hi)));
  time_axis_->setTickCount(tx.ticks());
  money_axis_ = new QValueAxis();
  money_axis_->setTitleText("R$");
  money_axis_->setRange(ty.lo, ty.hi);
  // Ticks count outwards from zero, so zero keeps its label even where the axis ends are not
  // multiples of the step: a step of 50 gives -50, 0 and 50.
  money_axis_->setTickType(QValueAxis::TicksDynamic);
  money_axis_->setTickAnchor(0.0);
  money_axis_->setTickInterval(ty.step);
  money_axis_->setLabelFormat(ty.step >= 1.0 ? "%.0f" : "%.2f");
  style_chart_axis(time_axis_);
  style_chart_axis(money_axis_);
  chart->addAxis(time_axis_, Qt::AlignBottom);
  chart->addAxis(money_axis_, Qt::AlignLeft);
  // The order is the drawing order: later series lie on top, so the rug is under the curve and the
  // pair in flight above the rest. A series and an axis must both be in the chart before they can
  // be attached, which is why the axes were added first.
  for (QXYSeries* s : std::initializer_list<QXYSeries*>{zero, held_, pnl_, rehearsal_, faults_, in_flight_}) {
    chart->addSeries(s);
    s->attachAxis(time_axis_);
    s->attachAxis(money_axis_);
  }
  // The legend names only the markers; the zero line explains itself.
  for (QLegendMarker* m : chart->legend()->markers(zero)) m->setVisible(false);
  if (rehearsal_->count() == 0)
    for (QLegendMarker* m : chart->legend()->markers(rehearsal_)) m->setVisible(false);
  for (QScatterSeries* s : {held_, faults_, in_flight_}) {
    if (s->count() == 0)
      for (QLegendMarker* m : chart->legend()->markers(s)) m->setVisible(false);
    connect(s, &QScatterSeries::hovered, this, [this, s](const QPointF& point, bool state) {
      if (!state) {
        QToolTip::hideText();
        return;
      }
      // The signal gives the point, not its index, so it is searched for; of several markers on
      // the same spot the first one's text is shown.
      const auto pts = s->points();
      for (int i = 0; i < pts.size(); ++i)
        if (pts[i] == point) {
          QToolTip::showText(QCursor::pos(), marker_tooltip(s, i), chart_view_);
          return;
        }
    });
  }
}

QString HistoryWindow::marker_tooltip(const QScatterSeries* series, int index) const {
  const std::vector<QString>* tips = series == held_        ? &held_tips_
                                     : series == faults_    ? &fault_tips_
                                     : series == in_flight_ ? &in_flight_tips_
                                                            : nullptr;
  if (!tips || index < 0 || index >= static_cast<int>(tips->size())) return {};
  return (*tips)[static_cast<size_t>(index)];
}

void HistoryWindow::fill_table() {
  // Setting zero rows deletes the old items. A held round fills only three columns, so without
  // this its row could show leftovers from a pair.
  table_->setRowCount(0);
  if (!history_) return;
  const DayHistory& h = *history_;
  const auto& pairs = h.report.pair_rows;
  // Pairs and, when asked, held rounds, in the order of the day.
  struct Line {
    std::string at;
    int pair = -1;  // index in pairs, or -1 for held round `held`
    size_t held = 0;
  };
  std::vector<Line> lines;
  for (size_t i = 0; i < pairs.size(); ++i) lines.push_back({pairs[i].at, static_cast<int>(i), 0});
  if (held_toggle_->isChecked())
    for (size_t i = 0; i < h.held.size(); ++i) lines.push_back({h.held[i].at, -1, i});
  // Pairs were added first and the sort is stable, so at equal times a pair comes before a held
  // round.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.at < b.at; });

  table_->setRowCount(static_cast<int>(lines.size()));
  for (size_t n = 0; n < lines.size(); ++n) {
    const int row = static_cast<int>(n);
    const Line& l = lines[n];
    table_->setItem(row, Time, cell(clock_time(l.at)));
    if (l.pair < 0) {
      const HeldRound& g = h.held[l.held];
      table_->setItem(row, Gate, cell(g.gate, AMBER));
      auto* why = cell(g.reason, MUTED);
      why->setToolTip(QString::fromStdString(g.reason));
      table_->setItem(row, Result, why);
      continue;
    }
    const PairRow& p = pairs[static_cast<size_t>(l.pair)];
    // cashouts runs parallel to pair_rows: the index kept in the line through the sort must lead
    // to the same pair's two panels.
    const auto& cash = h.cashouts[static_cast<size_t>(l.pair)];
    table_->setItem(row, Row, cell(std::to_string(p.row + 1)));
    table_->setItem(row, Stake0, cell(fixed(p.stake_p0, 2)));
    table_->setItem(row, Target0, cell(fixed(p.target_p0, 2)));
    table_->setItem(row, Cash0, cell(cashout_text(cash[0]), cash[0].clicked ? GREEN : RED));
    table_->setItem(row, Stake1, cell(fixed(p.stake_p1, 2)));
    table_->setItem(row, Target1, cell(fixed(p.target_p1, 2)));
    table_->setItem(row, Cash1, cell(cashout_text(cash[1]), cash[1].clicked ? GREEN : RED));
    table_->setItem(row, Crash, cell(p.crash ? fixed(*p.crash, 2) : ""));
    table_->setItem(row, Result, cell(p.settled ? p.outcome : "em voo", p.settled ? nullptr : SKY));
    // Half a cent is the limit, so a tiny negative remainder from floating-point sums is not red:
    // -0.01 is red, while -0.004 and 0 are green.
    const char* pnl_colour = !p.pnl_change ? nullptr : *p.pnl_change < -0.005 ? RED : GREEN;
    table_->setItem(row, Pnl, cell(p.pnl_change ? signed_fixed(*p.pnl_change, 2) : "", pnl_colour));
  }
}

bool HistoryWindow::export_csv(const std::string& path) {
  if (!history_) return false;
  // Only the real day's report goes out: held rounds and the rehearsal are not passed on, whatever
  // the toggle shows. A failed save is told in the status line and leaves the loaded day as it is.
  if (!save_csv(path, report_csv(history_->report))) {
    status_->setText(QString::fromStdString("não foi possível gravar " + path));
    return false;
  }
  status_->setText(QString::fromStdString("CSV gravado: " + path));
  return true;
}

}  // namespace quorvane::gui
