/*
 * Places the form beside the charts and carries a backtest from a click or a call to its displayed
 * result. start_from_form(), run() and run_monte_carlo() each fill a BacktestJob and pass it to
 * launch(), which marks the view busy and hands the work to run_then_post(). Progress and the
 * outcome return through the poster to set_progress() and finish(). The cancel flag is the state
 * shared with the worker: the view raises it and the job reads it.
 */
#include "backtest_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "backtest_charts.h"
#include "backtest_form.h"
#include "backtest_job.h"

namespace quorvane::gui {

BacktestView::BacktestView(QWidget* parent, std::string journal_file)
    : QWidget(parent),
      poster_(UiPoster::create(this)),
      journal_file_(std::move(journal_file)),
      form_(new BacktestForm(this)),
      charts_(new BacktestCharts(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(form_);
  layout->addWidget(charts_, 1);

  // These are second pointers to the same widgets, copied once. If the form or the charts ever
  // replaced a widget, the copy here would still point at the old one.
  strategy_from_cloud = form_->strategy_from_cloud;
  strategy_from_file = form_->strategy_from_file;
  cloud_strategy = form_->cloud_strategy;
  strategy_path = form_->strategy_path;
  settings_path = form_->settings_path;
  crashes_from_journal = form_->crashes_from_journal;
  crashes_from_file = form_->crashes_from_file;
  crashes_synthetic = form_->crashes_synthetic;
  journal_from = form_->journal_from;
  journal_to = form_->journal_to;
  crashes_path = form_->crashes_path;
  synthetic_rounds = form_->synthetic_rounds;
  seed = form_->seed;
  monte_carlo = form_->monte_carlo;
  runs = form_->runs;
  bankroll = form_->bankroll;
  simulate_current = form_->simulate_current;
  simulate = form_->simulate;
  cancel = form_->cancel;
  progress = form_->progress;
  note = form_->note;
  figures = charts_->figures;
  chart_view = charts_->chart_view;
  curve = charts_->curve;
  fan_upper = charts_->fan_upper;
  fan_lower = charts_->fan_lower;
  fan_band = charts_->fan_band;
  fan_median = charts_->fan_median;
  round_axis = charts_->round_axis;
  money_axis = charts_->money_axis;

  connect(simulate_current, &QPushButton::clicked, this, [this] { start_from_form(true); });
  connect(simulate, &QPushButton::clicked, this, [this] { start_from_form(false); });
  // Only raises the flag. The view stays busy until the job notices it and finish() runs, so the
  // buttons do not change back at once.
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (cancel_flag_) *cancel_flag_ = true;
    note->setText(QString::fromUtf8("cancelando…"));
  });
}

BacktestView::~BacktestView() {
  if (cancel_flag_) *cancel_flag_ = true;  // the worker stops soon; its result is dropped
  // The callbacks made in launch() hold a plain pointer to this view, so the poster is detached
  // before the view is gone.
  poster_->detach();
}

void BacktestView::start_from_form(bool current_strategy) {
  if (busy_) return;
  BacktestJob job;
  job.request = form_->request(current_strategy, journal_file_);
  launch(std::move(job));
}

void BacktestView::run(BacktestOptions opts, std::vector<CrashRecord> crashes, long long synthetic,
                       uint64_t s) {
  BacktestJob job;
  job.inputs.opts = std::move(opts);
  job.inputs.crashes = std::move(crashes);
  // Looks at the job's own vector because the parameter was moved from on the line before. An
  // empty list selects synthetic rounds.
  job.inputs.source = job.inputs.crashes.empty() ? CrashSource::Synthetic : CrashSource::Given;
  job.inputs.synthetic = synthetic;
  job.inputs.seed = s;
  launch(std::move(job));
}

void BacktestView::run_monte_carlo(BacktestOptions opts, long long n, long long rounds, uint64_t s) {
  BacktestJob job;
  job.inputs.opts = std::move(opts);
  // A count above zero is what sends run_backtest_job() down the Monte Carlo path; with 0 the job
  // would be a single replay.
  job.inputs.runs = n;
  job.inputs.synthetic = rounds;
  job.inputs.seed = s;
  launch(std::move(job));
}

void BacktestView::launch(BacktestJob job) {
  busy_ = true;
  // Read here, before the job is moved into the worker's closure below.
  const bool from_cloud = job.request && job.request->current_strategy;
  form_->set_busy(true, job.request && job.request->journal);
  note->setText(from_cloud ? QString::fromUtf8("buscando a estratégia na cloud…")
                           : QString::fromUtf8("simulando…"));
  // Each launch gets a fresh flag, and the worker holds its own share of it. The flag therefore
  // outlives both the reset in finish() and the view itself.
  cancel_flag_ = std::make_shared<std::atomic<bool>>(false);
  auto cancel_flag = cancel_flag_;
  auto poster = poster_;
  auto self = this;
  // Progress goes to the UI at most once for each percent.
  auto report = std::make_shared<std::atomic<int>>(-1);
  // The last percentage starts at -1 so that 0 % is reported too. With a total of 1000, counts 10
  // to 19 all give 1, and only the first of them is posted.
  auto progress_to_ui = [poster, self, report](long long done, long long total) {
    const int pct = total > 0 ? static_cast<int>(done * 100 / total) : 0;
    if (report->exchange(pct) == pct) return;
    poster->post([self, done, total] { self->set_progress(done, total); });
  };
  run_then_post(
      poster_,
      [job = std::move(job), cancel_flag, progress_to_ui] {
        return run_backtest_job(job, *cancel_flag, progress_to_ui);
      },
      [this](BacktestOutcome out) { finish(std::move(out)); });
}

void BacktestView::set_progress(long long done, long long total) {
  // Progress that arrives after finish() is ignored, so it cannot alter the bar of an idle form.
  if (busy_) form_->set_progress(done, total);
}

void BacktestView::finish(BacktestOutcome out) {
  // The busy state is cleared before finished() is emitted, so a slot connected to that signal can
  // start the next run at once.
  busy_ = false;
  form_->set_busy(false);
  cancel_flag_.reset();
  if (!out.cloud_text.empty())
    cloud_strategy->setText(QString::fromStdString(out.cloud_text + " (com as configurações da cloud)"));
  // Returns before the charts are touched, which keeps the previous result on screen as the note
  // says.
  if (out.cancelled) {
    note->setText(QString::fromUtf8("simulação cancelada; o resultado anterior continua abaixo"));
    emit finished();
    return;
  }
  note->clear();
  if (!out.ok) {
    charts_->show_refusal(QString::fromStdString(out.error));
  } else if (out.monte_carlo) {
    charts_->show_monte_carlo(out.mc, out.bankroll);
  } else {
    charts_->show_result(out.result);
  }
  emit finished();
}

}  // namespace quorvane::gui
