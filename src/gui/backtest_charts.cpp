/*
 * Shows backtest results as text above one chart that serves both a single run and a Monte Carlo
 * batch. The series are created once and share the same two axes. Showing either kind of result
 * empties the other kind's series, switches the legend, fills its own series and finally sets the
 * axes, which also reveals the chart. A refusal replaces only the text, so an earlier drawing
 * stays in view.
 */
#include "backtest_charts.h"

#include <QAreaSeries>
#include <QBrush>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "chart_scale.h"
#include "gui_style.h"

namespace quorvane::gui {

namespace {

// Rounding a tiny loss gives negative zero, and adding 0.0 makes it positive: -0.001 prints as
// R$0.00, not R$-0.00.
QString money(double v) { return QString::asprintf("R$%.2f", std::round(v * 100.0) / 100.0 + 0.0); }

// A single run's curve keeps at most about this many points: the chart keeps its shape and
// stays quick.
constexpr size_t CURVE_POINTS = 2000;

}  // namespace

BacktestCharts::BacktestCharts(QWidget* parent) : QWidget(parent) {
  figures =
      new QLabel(QString::fromUtf8("Nenhuma simulação ainda: escolha a estratégia e os crashes e clique em "
                                   "\"Simular a estratégia atual\" ou \"Simular\"."),
                 this);
  figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
  figures->setWordWrap(true);
  figures->setFont(make_font(MONO_FONT, 11));
  // Must run before the layout is filled, because it creates chart_view.
  make_chart();
  auto* results = new QVBoxLayout(this);
  results->setContentsMargins(0, 0, 0, 0);
  results->addWidget(figures);
  results->addWidget(chart_view, 1);
  results->addStretch(0);
}

void BacktestCharts::make_chart() {
  curve = new QLineSeries;
  curve->setName("P&L");
  curve->setPen(QPen(QColor(VIOLET), 2));
  fan_upper = new QLineSeries;
  fan_lower = new QLineSeries;
  // The band takes its edges from these two line series, which are not added to the chart
  // themselves. Replacing their points is what reshapes the band.
  fan_band = new QAreaSeries(fan_upper, fan_lower);
  fan_band->setName("p5–p95");
  QColor band(CHART_BAND);
  band.setAlpha(90);
  fan_band->setBrush(band);
  fan_band->setPen(QPen(QColor(CHART_BAND), 1));
  fan_median = new QLineSeries;
  fan_median->setName("mediana");
  fan_median->setPen(QPen(QColor(VIOLET), 2));
  auto* chart = new QChart;
  style_chart(chart);
  round_axis = new QValueAxis;
  money_axis = new QValueAxis;
  round_axis->setTitleText("rodada");
  money_axis->setTitleText("P&L (R$)");
  style_chart_axis(round_axis);
  style_chart_axis(money_axis);
  chart->addAxis(round_axis, Qt::AlignBottom);
  chart->addAxis(money_axis, Qt::AlignLeft);
  // Later series are drawn over earlier ones, so the band goes first and cannot cover the median.
  // A series must be in the chart, as must the axes, before it can be attached.
  for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{fan_band, fan_median, curve}) {
    chart->addSeries(s);
    s->attachAxis(round_axis);
    s->attachAxis(money_axis);
  }
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart_view = new QChartView(chart, this);
  chart_view->setRenderHint(QPainter::Antialiasing);
  chart_view->setMinimumHeight(240);
  chart_view->setVisible(false);  // until there is something to draw
}

void BacktestCharts::show_refusal(const QString& why) { figures->setText(why); }

// An emptied series keeps its legend entry, so the markers have to be hidden separately.
void BacktestCharts::show_legend_of_fan(bool fan) {
  QLegend* legend = chart_view->chart()->legend();
  for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{fan_band, fan_median})
    for (QLegendMarker* m : legend->markers(s)) m->setVisible(fan);
  for (QLegendMarker* m : legend->markers(curve)) m->setVisible(!fan);
}

void BacktestCharts::set_axes(double x_hi, double lo, double hi) {
  // The x range is at least 1 wide even for an empty result, and the money range takes in zero:
  // values from 20 to 50 are scaled from 0 to 50.
  const AxisScale x = nice_scale(0, std::max(1.0, x_hi), 7);
  const AxisScale y = nice_scale(std::min(lo, 0.0), std::max(hi, 0.0), 7);
  round_axis->setRange(x.lo, x.hi);
  // Anchor and interval take effect only with dynamic ticks. Anchoring at 0 puts a tick on the
  // break-even line.
  round_axis->setTickType(QValueAxis::TicksDynamic);
  round_axis->setTickAnchor(0);
  round_axis->setTickInterval(x.step);
  round_axis->setLabelFormat("%.0f");
  money_axis->setRange(y.lo, y.hi);
  money_axis->setTickType(QValueAxis::TicksDynamic);
  money_axis->setTickAnchor(0);
  money_axis->setTickInterval(y.step);
  // A step of 0.5 needs decimals, otherwise neighbouring ticks would round to the same label.
  money_axis->setLabelFormat(y.step >= 1.0 ? "%.0f" : "%.2f");
  chart_view->setVisible(true);
}

void BacktestCharts::show_result(const BacktestResult& r) {
  // Each arg call fills the lowest-numbered markers still open, so the calls must follow the
  // numbering; a call with two strings fills two markers.
  QString text = QString(
                     "%1 rodadas, %2 pares\nP&L: %3   drawdown máximo: %4\n"
                     "ciclos completos/perdidos: %5/%6   maior sequência perdendo: %7\n"
                     "banca do pior trecho: %8   z-gap pulou: %9")
                     .arg(r.rounds)
                     .arg(r.pairs)
                     .arg(money(r.pnl), money(r.max_drawdown))
                     .arg(r.cycles_completed)
                     .arg(r.cycles_lost)
                     .arg(r.longest_losing_run)
                     .arg(money(r.bankroll_needed))
                     .arg(r.skipped);
  if (r.ruined) text += QString::fromUtf8("\nbanca esgotada: a simulação parou");
  figures->setText(text);
  // Both kinds share the chart, so points left from a Monte Carlo batch would be drawn along with
  // this curve.
  fan_upper->clear();
  fan_lower->clear();
  fan_median->clear();
  show_legend_of_fan(false);
  QList<QPointF> pts;
  const size_t n = r.curve.size();
  // The division rounds down: 3999 rounds give step 1 and keep every point, while 5000 give step 2
  // and keep 2500.
  const size_t step = std::max<size_t>(1, n / CURVE_POINTS);
  double lo = 0, hi = 0;
  for (size_t i = 0; i < n; i += step) {
    // Index 0 holds the P&L after the first round, hence x starts at 1.
    pts.append(QPointF(static_cast<double>(i + 1), r.curve[i]));
    lo = std::min(lo, r.curve[i]);
    hi = std::max(hi, r.curve[i]);
  }
  // Thinning can miss the final round. With 5000 rounds and step 2 the last index visited is 4998,
  // so round 5000 is added here; with 5001 it is already in.
  if (n > 0 && (n - 1) % step != 0) pts.append(QPointF(static_cast<double>(n), r.curve.back()));
  curve->replace(pts);
  chart_view->chart()->setTitle(QString::fromUtf8("P&L por rodada"));
  set_axes(static_cast<double>(n), lo, hi);
}

void BacktestCharts::show_monte_carlo(const MonteCarloResult& mc, double bank) {
  // The markers run to two digits; the last is %12 followed by a literal percent sign. The share
  // is a fraction, so 0.125 prints as 12.5.
  figures->setText(QString::fromUtf8("Monte Carlo: %1 simulações de %2 rodadas (%3 threads), banca %4\n"
                                     "P&L final p5/p25/p50/p75/p95: %5 / %6 / %7 / %8 / %9\n"
                                     "média: %10\n"
                                     "perderam a banca: %11 (%12%)")
                       .arg(mc.runs)
                       .arg(mc.rounds_per_run)
                       .arg(mc.threads)
                       .arg(money(bank), money(mc.p5), money(mc.p25), money(mc.p50), money(mc.p75),
                            money(mc.p95), money(mc.mean))
                       .arg(mc.ruined)
                       .arg(QString::asprintf("%.1f", mc.ruined_share * 100.0)));
  curve->clear();
  show_legend_of_fan(true);
  QList<QPointF> up, down, mid;
  double lo = 0, hi = 0;
  for (const FanPoint& p : mc.fan) {
    const double x = static_cast<double>(p.round);
    up.append(QPointF(x, p.p95));
    down.append(QPointF(x, p.p5));
    mid.append(QPointF(x, p.p50));
    // The band's edges are enough for the range, since the median lies between them.
    lo = std::min(lo, p.p5);
    hi = std::max(hi, p.p95);
  }
  // Replacing a whole list updates the series once instead of once for each point.
  fan_upper->replace(up);
  fan_lower->replace(down);
  fan_median->replace(mid);
  chart_view->chart()->setTitle(
      QString::fromUtf8("P&L de %1 simulações: faixa p5–p95 e mediana · %2% perderam a banca")
          .arg(mc.runs)
          .arg(QString::asprintf("%.1f", mc.ruined_share * 100.0)));
  set_axes(static_cast<double>(mc.rounds_per_run), lo, hi);
}

}  // namespace quorvane::gui
