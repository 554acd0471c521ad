// The backtest view's results: the figures as text and a chart of the P&L by round (a single
// run's curve) or of its spread (a Monte Carlo fan: the p5–p95 band and the median).
#pragma once

#include <QWidget>

#include "backtest.h"

class QAreaSeries;
class QChartView;
class QLabel;
class QLineSeries;
class QValueAxis;

namespace quorvane::gui {

class BacktestCharts : public QWidget {
  Q_OBJECT
 public:
  explicit BacktestCharts(QWidget* parent);

  void show_result(const BacktestResult& r);
  void show_monte_carlo(const MonteCarloResult& mc, double bankroll);
  // In place of the figures: why the inputs were refused. The chart stays.
  void show_refusal(const QString& why);

  QLabel* figures;
  QChartView* chart_view;
  QLineSeries* curve;
  QLineSeries* fan_upper;
  QLineSeries* fan_lower;
  QAreaSeries* fan_band;
  QLineSeries* fan_median;
  QValueAxis* round_axis;
  QValueAxis* money_axis;

 private:
  void make_chart();
  void set_axes(double x_hi, double lo, double hi);
  // Shows the curve's legend, or the fan's.
  void show_legend_of_fan(bool fan);
};

}  // namespace quorvane::gui
