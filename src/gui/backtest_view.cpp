#include "backtest_view.h"

#include <QChart>
#include <QChartView>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "crash_draw.h"
#include "crash_file.h"

namespace quorvane::gui {

namespace {

QString money(double v) { return QString::asprintf("R$%.2f", std::round(v * 100.0) / 100.0 + 0.0); }

Json read_json(const std::string& path, const char* what) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("não consegui ler o arquivo de ") + what);
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    return Json::parse(ss.str());
  } catch (const std::exception&) {
    throw std::runtime_error(std::string("arquivo de ") + what + " não é JSON válido");
  }
}

}  // namespace

BacktestView::BacktestView(QWidget* parent) : QWidget(parent), poster_(UiPoster::create(this)) {
  auto* form = new QFormLayout;
  strategy_path = new QLineEdit(this);
  settings_path = new QLineEdit(this);
  crashes_path = new QLineEdit(this);
  synthetic_rounds = new QSpinBox(this);
  synthetic_rounds->setRange(1, 10000000);
  synthetic_rounds->setValue(1000);
  seed = new QSpinBox(this);
  seed->setRange(0, 2147483647);
  seed->setValue(1);
  form->addRow("Estratégia (JSON)", strategy_path);
  form->addRow("Configurações (JSON)", settings_path);
  form->addRow("Arquivo de crashes", crashes_path);
  form->addRow("Rodadas sintéticas", synthetic_rounds);
  form->addRow("Seed", seed);
  simulate = new QPushButton("Simular", this);
  figures = new QLabel(this);
  figures->setTextInteractionFlags(Qt::TextSelectableByMouse);

  curve = new QLineSeries;
  auto* chart = new QChart;
  chart->addSeries(curve);
  chart->legend()->hide();
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  x->setTitleText("rodada");
  y->setTitleText("P&L (R$)");
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  curve->attachAxis(x);
  curve->attachAxis(y);
  chart_view = new QChartView(chart, this);
  chart_view->setMinimumHeight(220);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(simulate);
  layout->addWidget(figures);
  layout->addWidget(chart_view, 1);
  connect(simulate, &QPushButton::clicked, this, [this] { start_from_form(); });
}

BacktestView::~BacktestView() { poster_->detach(); }

void BacktestView::start_from_form() {
  if (busy_) return;
  BacktestOptions opts;
  std::vector<CrashRecord> crashes;
  try {
    const Json strategy = read_json(strategy_path->text().toStdString(), "estratégia");
    if (!strategy.is_object() || !strategy.contains("schedule"))
      throw std::runtime_error("a estratégia deve ser um objeto JSON com \"schedule\"");
    opts.schedule = strategy["schedule"];
    if (!settings_path->text().isEmpty()) {
      opts.settings = read_json(settings_path->text().toStdString(), "configurações");
      if (opts.settings.is_object() && opts.settings.contains("unit_brl") &&
          !opts.settings["unit_brl"].is_null())
        opts.unit = opts.settings["unit_brl"];
    }
    if (!crashes_path->text().isEmpty()) {
      for (double v : read_crash_file(crashes_path->text().toStdString())) {
        CrashRecord r;
        r.value = v;
        crashes.push_back(r);
      }
    }
    Backtest check(opts);  // refuses a schedule without rows here, on the UI thread
  } catch (const std::exception& e) {
    figures->setText(QString::fromStdString(e.what()));
    emit finished();
    return;
  }
  run(opts, std::move(crashes), synthetic_rounds->value(), static_cast<uint64_t>(seed->value()));
}

void BacktestView::run(BacktestOptions opts, std::vector<CrashRecord> crashes, long long synthetic,
                       uint64_t s) {
  busy_ = true;
  simulate->setEnabled(false);
  figures->setText("simulando…");
  struct Outcome {
    bool ok = false;
    std::string error;
    BacktestResult result;
  };
  run_then_post(
      poster_,
      [opts = std::move(opts), crashes = std::move(crashes), synthetic, s]() {
        Outcome out;
        try {
          Backtest bt(opts);
          if (!crashes.empty()) {
            for (const auto& c : crashes)
              if (!bt.feed(c)) break;
          } else {
            CrashPointGenerator gen(s);
            for (long long i = 0; i < synthetic; ++i) {
              CrashRecord r;
              r.value = gen.next();
              if (!bt.feed(r)) break;
            }
          }
          out.result = bt.result();
          out.ok = true;
        } catch (const std::exception& e) {
          out.error = e.what();
        }
        return out;
      },
      [this](Outcome out) {
        busy_ = false;
        simulate->setEnabled(true);
        if (out.ok) {
          show_result(out.result);
        } else {
          figures->setText(QString::fromStdString(out.error));
        }
        emit finished();
      });
}

void BacktestView::show_result(const BacktestResult& r) {
  figures->setText(QString("%1 rodadas, %2 pares\nP&L: %3   drawdown máximo: %4\n"
                           "ciclos completos/perdidos: %5/%6   maior sequência perdendo: %7\n"
                           "banca do pior trecho: %8   z-gap pulou: %9")
                       .arg(r.rounds)
                       .arg(r.pairs)
                       .arg(money(r.pnl), money(r.max_drawdown))
                       .arg(r.cycles_completed)
                       .arg(r.cycles_lost)
                       .arg(r.longest_losing_run)
                       .arg(money(r.bankroll_needed))
                       .arg(r.skipped));
  // At most ~2000 points: the chart keeps its shape and stays quick.
  QList<QPointF> pts;
  const size_t n = r.curve.size();
  const size_t step = std::max<size_t>(1, n / 2000);
  double lo = 0, hi = 0;
  for (size_t i = 0; i < n; i += step) {
    pts.append(QPointF(static_cast<double>(i + 1), r.curve[i]));
    lo = std::min(lo, r.curve[i]);
    hi = std::max(hi, r.curve[i]);
  }
  if (n > 0 && (n - 1) % step != 0) pts.append(QPointF(static_cast<double>(n), r.curve.back()));
  curve->replace(pts);
  const auto axes_x = chart_view->chart()->axes(Qt::Horizontal);
  const auto axes_y = chart_view->chart()->axes(Qt::Vertical);
  if (!axes_x.isEmpty()) axes_x.first()->setRange(1, std::max<double>(2, static_cast<double>(n)));
  if (!axes_y.isEmpty()) axes_y.first()->setRange(lo - 1, hi + 1);
}

}  // namespace quorvane::gui
