#include "backtest_view.h"

#include <QAreaSeries>
#include <QBrush>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QPen>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "chart_scale.h"
#include "cloud_strategy.h"
#include "config.h"
#include "crash_draw.h"
#include "crash_file.h"
#include "gui_style.h"
#include "journal.h"
#include "journal_crashes.h"
#include "json_input.h"
#include "request_failure.h"

namespace quorvane::gui {

namespace {

// Points of the fan: enough for a smooth band at any window width.
constexpr int FAN_POINTS = 200;
// A single run reports its progress every this many rounds.
constexpr long long PROGRESS_ROUNDS = 2000;

QString money(double v) { return QString::asprintf("R$%.2f", std::round(v * 100.0) / 100.0 + 0.0); }

Json read_json(const std::string& path, const char* what) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("não consegui ler o arquivo de ") + what);
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    return parse_json_input(ss.str());
  } catch (const std::exception&) {
    throw std::runtime_error(std::string("arquivo de ") + what + " não é JSON válido");
  }
}

QGroupBox* group(const QString& title, QWidget* parent) { return new QGroupBox(title, parent); }

}  // namespace

// What one click asks for, read from the form on the UI thread.
struct BacktestView::Request {
  bool from_cloud = false;
  std::string strategy_file, settings_file;
  BacktestOptions opts;  // used as given when neither the cloud nor a file is asked for
  enum class Source { Given, Journal, File, Synthetic } source = Source::Given;
  std::vector<CrashRecord> crashes;
  std::string journal_file, from, to, crashes_file;
  long long synthetic = 0;
  uint64_t seed = 1;
  bool monte_carlo = false;
  long long runs = 0;
  double bankroll = 0;
};

struct BacktestView::Outcome {
  bool ok = false;
  bool cancelled = false;
  std::string error;
  std::string cloud_text;  // the cloud's strategy, when it was asked for
  bool monte_carlo = false;
  BacktestResult result;
  MonteCarloResult mc;
  double bankroll = 0;
};

BacktestView::BacktestView(QWidget* parent, std::string journal_file)
    : QWidget(parent), poster_(UiPoster::create(this)), journal_file_(std::move(journal_file)) {
  // Strategy.
  auto* strategy_box = group(QString::fromUtf8("Estratégia"), this);
  auto* strategy_form = new QFormLayout(strategy_box);
  strategy_from_cloud = new QRadioButton("a atual, da cloud", strategy_box);
  strategy_from_file = new QRadioButton("arquivo", strategy_box);
  strategy_from_cloud->setChecked(true);
  cloud_strategy = new QLabel(QString::fromUtf8("com a unidade e as configurações da cloud"), strategy_box);
  cloud_strategy->setStyleSheet(QString("color: %1;").arg(MUTED));
  strategy_path = new QLineEdit(strategy_box);
  strategy_path->setPlaceholderText("estratégia (JSON)");
  settings_path = new QLineEdit(strategy_box);
  settings_path->setPlaceholderText(QString::fromUtf8("configurações (JSON, opcional)"));
  auto* strategy_pick = new QPushButton(QString::fromUtf8("…"), strategy_box);
  auto* settings_pick = new QPushButton(QString::fromUtf8("…"), strategy_box);
  auto path_row = [](QLineEdit* edit, QPushButton* pick) {
    auto* row = new QHBoxLayout();
    row->addWidget(edit, 1);
    row->addWidget(pick);
    return row;
  };
  strategy_form->addRow(strategy_from_cloud);
  strategy_form->addRow(cloud_strategy);
  strategy_form->addRow(strategy_from_file);
  strategy_form->addRow(path_row(strategy_path, strategy_pick));
  strategy_form->addRow(path_row(settings_path, settings_pick));

  // Crashes.
  auto* crash_box = group("Crashes", this);
  auto* crash_form = new QFormLayout(crash_box);
  crashes_from_journal = new QRadioButton(QString::fromUtf8("rodadas do diário"), crash_box);
  crashes_from_file = new QRadioButton("arquivo", crash_box);
  crashes_synthetic = new QRadioButton(QString::fromUtf8("sintéticas"), crash_box);
  crashes_synthetic->setChecked(true);
  journal_from = new QDateEdit(QDate::currentDate().addDays(-7), crash_box);
  journal_to = new QDateEdit(QDate::currentDate(), crash_box);
  for (QDateEdit* d : {journal_from, journal_to}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat("yyyy-MM-dd");
  }
  auto* days = new QHBoxLayout();
  days->addWidget(journal_from, 1);
  days->addWidget(new QLabel(QString::fromUtf8("até"), crash_box));
  days->addWidget(journal_to, 1);
  crashes_path = new QLineEdit(crash_box);
  crashes_path->setPlaceholderText("um crash por linha");
  auto* crashes_pick = new QPushButton(QString::fromUtf8("…"), crash_box);
  synthetic_rounds = new QSpinBox(crash_box);
  synthetic_rounds->setRange(1, 10000000);
  synthetic_rounds->setValue(1000);
  synthetic_rounds->setGroupSeparatorShown(true);
  seed = new QSpinBox(crash_box);
  seed->setRange(0, 2147483647);
  seed->setValue(1);
  crash_form->addRow(crashes_from_journal);
  crash_form->addRow(days);
  crash_form->addRow(crashes_from_file);
  crash_form->addRow(path_row(crashes_path, crashes_pick));
  crash_form->addRow(crashes_synthetic);
  crash_form->addRow("rodadas", synthetic_rounds);
  crash_form->addRow("seed", seed);

  // Monte Carlo.
  auto* mc_box = group("Monte Carlo", this);
  auto* mc_form = new QFormLayout(mc_box);
  monte_carlo = new QCheckBox(QString::fromUtf8("várias simulações sintéticas"), mc_box);
  runs = new QSpinBox(mc_box);
  runs->setRange(2, 100000);
  runs->setValue(1000);
  bankroll = new QDoubleSpinBox(mc_box);
  bankroll->setRange(0, 100000000);
  bankroll->setDecimals(2);
  bankroll->setValue(500);
  bankroll->setPrefix("R$ ");
  runs->setGroupSeparatorShown(true);
  bankroll->setGroupSeparatorShown(true);
  // Amounts and counts in Brazilian form (1.234,56), as the user reads and types them, whatever
  // the system's locale; the seed is an identifier, not an amount.
  const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
  for (QAbstractSpinBox* box :
       std::initializer_list<QAbstractSpinBox*>{synthetic_rounds, seed, runs, bankroll})
    box->setLocale(brazil);
  seed->setGroupSeparatorShown(false);
  mc_form->addRow(monte_carlo);
  mc_form->addRow(QString::fromUtf8("simulações"), runs);
  mc_form->addRow("banca", bankroll);

  simulate_current = new QPushButton(QString::fromUtf8("Simular a estratégia atual"), this);
  simulate_current->setObjectName("primary");
  simulate = new QPushButton("Simular", this);
  cancel = new QPushButton("Cancelar", this);
  cancel->setEnabled(false);
  progress = new QProgressBar(this);
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setVisible(false);
  note = new QLabel(this);
  note->setStyleSheet(QString("color: %1;").arg(MUTED));
  note->setWordWrap(true);

  auto* form = new QVBoxLayout();
  form->addWidget(strategy_box);
  form->addWidget(crash_box);
  form->addWidget(mc_box);
  form->addWidget(simulate_current);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(simulate, 1);
  buttons->addWidget(cancel, 1);
  form->addLayout(buttons);
  form->addWidget(progress);
  form->addWidget(note);
  form->addStretch(1);
  auto* form_widget = new QWidget(this);
  form_widget->setLayout(form);
  form_widget->setFixedWidth(340);

  figures =
      new QLabel(QString::fromUtf8("Nenhuma simulação ainda: escolha a estratégia e os crashes e clique em "
                                   "\"Simular a estratégia atual\" ou \"Simular\"."),
                 this);
  figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
  figures->setWordWrap(true);
  figures->setFont(make_font(MONO_FONT, 11));

  curve = new QLineSeries;
  curve->setName("P&L");
  curve->setPen(QPen(QColor(VIOLET), 2));
  fan_upper = new QLineSeries;
  fan_lower = new QLineSeries;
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

  auto* results = new QVBoxLayout();
  results->addWidget(figures);
  results->addWidget(chart_view, 1);
  results->addStretch(0);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(form_widget);
  layout->addLayout(results, 1);

  // Typing a path or a number picks the source it belongs to.
  connect(strategy_path, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!t.isEmpty()) strategy_from_file->setChecked(true);
  });
  connect(crashes_path, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!t.isEmpty())
      crashes_from_file->setChecked(true);
    else if (crashes_from_file->isChecked())
      crashes_synthetic->setChecked(true);
  });
  for (QSpinBox* s : {synthetic_rounds, seed})
    connect(s, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
      if (!crashes_path->text().isEmpty() && crashes_from_file->isChecked()) return;
      crashes_synthetic->setChecked(true);
    });
  for (QDateEdit* d : {journal_from, journal_to})
    connect(d, &QDateEdit::dateChanged, this, [this] { crashes_from_journal->setChecked(true); });
  // Monte Carlo draws its own rounds.
  connect(monte_carlo, &QCheckBox::toggled, this, [this](bool on) {
    if (on) crashes_synthetic->setChecked(true);
    crashes_from_journal->setEnabled(!on);
    crashes_from_file->setEnabled(!on);
  });
  connect(strategy_pick, &QPushButton::clicked, this,
          [this] { browse(strategy_path, QString::fromUtf8("Estratégia"), "JSON (*.json)"); });
  connect(settings_pick, &QPushButton::clicked, this,
          [this] { browse(settings_path, QString::fromUtf8("Configurações"), "JSON (*.json)"); });
  connect(crashes_pick, &QPushButton::clicked, this,
          [this] { browse(crashes_path, "Crashes", QString::fromUtf8("Texto (*.txt *.csv);;Todos (*)")); });
  connect(simulate_current, &QPushButton::clicked, this, [this] { start_from_form(true); });
  connect(simulate, &QPushButton::clicked, this, [this] { start_from_form(false); });
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (cancel_flag_) *cancel_flag_ = true;
    note->setText(QString::fromUtf8("cancelando…"));
  });
}

BacktestView::~BacktestView() {
  if (cancel_flag_) *cancel_flag_ = true;  // the worker stops soon; its result is dropped
  poster_->detach();
}

void BacktestView::browse(QLineEdit* into, const QString& title, const QString& filter) {
  const QString path = QFileDialog::getOpenFileName(this, title, into->text(), filter);
  if (!path.isEmpty()) into->setText(path);
}

void BacktestView::start_from_form(bool current_strategy) {
  if (busy_) return;
  auto req = std::make_shared<Request>();
  if (current_strategy) strategy_from_cloud->setChecked(true);
  req->from_cloud = strategy_from_cloud->isChecked();
  req->strategy_file = strategy_path->text().toStdString();
  req->settings_file = settings_path->text().toStdString();
  req->monte_carlo = monte_carlo->isChecked();
  req->synthetic = synthetic_rounds->value();
  req->seed = static_cast<uint64_t>(seed->value());
  if (req->monte_carlo) {
    if (!(bankroll->value() > 0)) {
      figures->setText(QString::fromUtf8("Monte Carlo precisa de uma banca acima de R$0"));
      emit finished();
      return;
    }
    req->runs = runs->value();
    req->bankroll = bankroll->value();
  } else if (crashes_from_journal->isChecked()) {
    req->source = Request::Source::Journal;
    req->journal_file = journal_file_.empty() ? journal_path() : journal_file_;
    req->from = journal_from->date().toString("yyyy-MM-dd").toStdString();
    req->to = journal_to->date().toString("yyyy-MM-dd").toStdString();
  } else if (crashes_from_file->isChecked()) {
    req->source = Request::Source::File;
    req->crashes_file = crashes_path->text().toStdString();
  } else {
    req->source = Request::Source::Synthetic;
  }
  if (!req->from_cloud && req->strategy_file.empty()) {
    figures->setText(
        QString::fromUtf8("escolha o arquivo da estratégia, ou simule a estratégia atual da cloud"));
    emit finished();
    return;
  }
  launch(std::move(req));
}

void BacktestView::run(BacktestOptions opts, std::vector<CrashRecord> crashes, long long synthetic,
                       uint64_t s) {
  auto req = std::make_shared<Request>();
  req->opts = std::move(opts);
  req->crashes = std::move(crashes);
  req->source = req->crashes.empty() ? Request::Source::Synthetic : Request::Source::Given;
  req->synthetic = synthetic;
  req->seed = s;
  launch(std::move(req));
}

void BacktestView::run_monte_carlo(BacktestOptions opts, long long n, long long rounds, uint64_t s) {
  auto req = std::make_shared<Request>();
  req->opts = std::move(opts);
  req->monte_carlo = true;
  req->runs = n;
  req->synthetic = rounds;
  req->seed = s;
  req->bankroll = req->opts.bankroll.value_or(0.0);
  launch(std::move(req));
}

void BacktestView::launch(std::shared_ptr<Request> req) {
  busy_ = true;
  simulate->setEnabled(false);
  simulate_current->setEnabled(false);
  cancel->setEnabled(true);
  // Until the replay reports its first rounds (a long journal read comes first) the bar only
  // shows that work goes on.
  progress->setRange(0, req->source == Request::Source::Journal ? 0 : 100);
  progress->setValue(0);
  progress->setVisible(true);
  note->setText(req->from_cloud ? QString::fromUtf8("buscando a estratégia na cloud…")
                                : QString::fromUtf8("simulando…"));
  cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  auto cancel_flag = cancel_flag_;
  auto poster = poster_;
  auto self = this;
  // Progress goes to the UI at most once for each percent.
  auto report = std::make_shared<std::atomic<int>>(-1);
  auto progress_to_ui = [poster, self, report](long long done, long long total) {
    const int pct = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    if (report->exchange(pct) == pct) return;
    poster->post([self, done, total] { self->set_progress(done, total); });
  };

  run_then_post(
      poster_,
      [req, cancel_flag, progress_to_ui]() {
        Outcome out;
        try {
          BacktestOptions opts = req->opts;
          if (req->from_cloud) {
            const auto cloud = configured_cloud(load_config());
            if (!cloud) throw std::runtime_error("sem api_key configurada: configure a key primeiro");
            const CurrentStrategy cur = fetch_current_strategy(*cloud);
            if (!cur.strategy.contains("schedule"))
              throw std::runtime_error("a estratégia " + cur.code + " não tem linhas no schedule");
            opts.schedule = cur.strategy["schedule"];
            opts.unit = cur.unit;
            opts.settings = cur.settings;
            out.cloud_text = cur.code + " · unit R$" + plain(cur.unit);
          } else if (!req->strategy_file.empty()) {
            const Json strategy = read_json(req->strategy_file, "estratégia");
            if (!strategy.is_object() || !strategy.contains("schedule"))
              throw std::runtime_error("a estratégia deve ser um objeto JSON com \"schedule\"");
            opts.schedule = strategy["schedule"];
            if (!req->settings_file.empty()) {
              opts.settings = read_json(req->settings_file, "configurações");
              if (opts.settings.is_object() && opts.settings.contains("unit_brl") &&
                  !opts.settings["unit_brl"].is_null())
                opts.unit = opts.settings["unit_brl"];
            }
          }
          if (req->monte_carlo) {
            opts.bankroll = req->bankroll;
            MonteCarloOptions m;
            m.fan_points = FAN_POINTS;
            m.cancel = cancel_flag.get();
            const long long total = req->runs;
            m.on_run_done = [progress_to_ui, total](long long done) { progress_to_ui(done, total); };
            out.monte_carlo = true;
            out.bankroll = req->bankroll;
            out.mc = quorvane::monte_carlo(opts, req->runs, req->synthetic, req->seed, m);
            out.cancelled = out.mc.cancelled;
            out.ok = !out.cancelled;
            return out;
          }

          std::vector<CrashRecord> crashes = req->crashes;
          if (req->source == Request::Source::File) {
            for (double v : read_crash_file(req->crashes_file)) {
              CrashRecord r;
              r.value = v;
              crashes.push_back(r);
            }
          } else if (req->source == Request::Source::Journal) {
            crashes = read_journal_crashes(req->journal_file, req->from, req->to);
          }
          Backtest bt(opts);  // refuses a schedule without rows
          const bool synthetic = req->source == Request::Source::Synthetic;
          const long long total = synthetic ? req->synthetic : static_cast<long long>(crashes.size());
          CrashPointGenerator gen(req->seed);
          for (long long i = 0; i < total; ++i) {
            if (i % PROGRESS_ROUNDS == 0) {
              if (*cancel_flag) {
                out.cancelled = true;
                return out;
              }
              progress_to_ui(i, total);
            }
            CrashRecord r;
            if (synthetic) {
              r.value = gen.next();
            } else {
              r = crashes[static_cast<size_t>(i)];
            }
            if (!bt.feed(r)) break;
          }
          out.result = bt.result();
          out.ok = true;
        } catch (const std::exception& e) {
          print_request_failure(e);
          out.error = e.what();
        }
        return out;
      },
      [this](Outcome out) { finish(std::move(out)); });
}

void BacktestView::set_progress(long long done, long long total) {
  if (!busy_) return;
  progress->setRange(0, 100);
  progress->setValue(total > 0 ? static_cast<int>(done * 100 / total) : 0);
}

void BacktestView::finish(Outcome out) {
  busy_ = false;
  simulate->setEnabled(true);
  simulate_current->setEnabled(true);
  cancel->setEnabled(false);
  progress->setVisible(false);
  cancel_flag_.reset();
  if (!out.cloud_text.empty())
    cloud_strategy->setText(QString::fromStdString(out.cloud_text + " (com as configurações da cloud)"));
  if (out.cancelled) {
    note->setText(QString::fromUtf8("simulação cancelada; o resultado anterior continua abaixo"));
  } else if (!out.ok) {
    note->clear();
    figures->setText(QString::fromStdString(out.error));
  } else {
    note->clear();
    if (out.monte_carlo) {
      show_monte_carlo(out.mc, out.bankroll);
    } else {
      show_result(out.result);
    }
  }
  emit finished();
}

void BacktestView::set_axes(double x_hi, double lo, double hi) {
  const AxisScale x = nice_scale(0, std::max(1.0, x_hi), 7);
  const AxisScale y = nice_scale(std::min(lo, 0.0), std::max(hi, 0.0), 7);
  round_axis->setRange(x.lo, x.hi);
  round_axis->setTickType(QValueAxis::TicksDynamic);
  round_axis->setTickAnchor(0);
  round_axis->setTickInterval(x.step);
  round_axis->setLabelFormat("%.0f");
  money_axis->setRange(y.lo, y.hi);
  money_axis->setTickType(QValueAxis::TicksDynamic);
  money_axis->setTickAnchor(0);
  money_axis->setTickInterval(y.step);
  money_axis->setLabelFormat(y.step >= 1.0 ? "%.0f" : "%.2f");
  chart_view->setVisible(true);
}

void BacktestView::show_result(const BacktestResult& r) {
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
  fan_upper->clear();
  fan_lower->clear();
  fan_median->clear();
  for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{fan_band, fan_median})
    for (QLegendMarker* m : chart_view->chart()->legend()->markers(s)) m->setVisible(false);
  for (QLegendMarker* m : chart_view->chart()->legend()->markers(curve)) m->setVisible(true);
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
  chart_view->chart()->setTitle(QString::fromUtf8("P&L por rodada"));
  set_axes(static_cast<double>(n), lo, hi);
}

void BacktestView::show_monte_carlo(const MonteCarloResult& mc, double bank) {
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
  for (QLegendMarker* m : chart_view->chart()->legend()->markers(curve)) m->setVisible(false);
  for (QAbstractSeries* s : std::initializer_list<QAbstractSeries*>{fan_band, fan_median})
    for (QLegendMarker* m : chart_view->chart()->legend()->markers(s)) m->setVisible(true);
  QList<QPointF> up, down, mid;
  double lo = 0, hi = 0;
  for (const FanPoint& p : mc.fan) {
    const double x = static_cast<double>(p.round);
    up.append(QPointF(x, p.p95));
    down.append(QPointF(x, p.p5));
    mid.append(QPointF(x, p.p50));
    lo = std::min(lo, p.p5);
    hi = std::max(hi, p.p95);
  }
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
