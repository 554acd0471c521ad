/*
 * Builds the form that describes a backtest and turns the state of its widgets into a
 * BacktestRequest. The constructor creates the three groups first, then the buttons, bar and note,
 * and connects the signals that move the source radio buttons last. The radio buttons and the
 * Monte Carlo box are the form's only record of which source is chosen; request() reads them when
 * asked and starts nothing itself. While a run goes on, its owner calls set_busy() first and
 * set_progress() after it, since the first decides how the bar starts and the second gives it a
 * percentage.
 */
#include "backtest_form.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui_style.h"

namespace quorvane::gui {

namespace {

// Returns a layout without a parent, so the caller has to add it to another layout, which then
// owns it. The stretch of 1 gives spare width to the edit and leaves the button at its own size.
QHBoxLayout* path_row(QLineEdit* edit, QPushButton* pick) {
  auto* row = new QHBoxLayout();
  row->addWidget(edit, 1);
  row->addWidget(pick);
  return row;
}

}  // namespace

BacktestForm::BacktestForm(QWidget* parent) : QWidget(parent) {
  // The groups come first because they create the widgets used below: the spin boxes that get the
  // Brazilian locale, and the fields and radio buttons that pick_sources_as_typed() connects.
  // Until then those member pointers are not set.
  QWidget* strategy_box = strategy_group();
  QWidget* crash_box = crash_group();
  QWidget* mc_box = monte_carlo_group();
  // Amounts and counts in Brazilian form (1.234,56), as the user reads and types them, whatever
  // the system's locale; the seed is an identifier, not an amount.
  const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
  for (QAbstractSpinBox* box :
       std::initializer_list<QAbstractSpinBox*>{synthetic_rounds, seed, runs, bankroll})
    box->setLocale(brazil);
  seed->setGroupSeparatorShown(false);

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

  auto* form = new QVBoxLayout(this);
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
  setFixedWidth(340);
  // Connected after the starting values are in place, so filling in the defaults does not count as
  // the user picking a source.
  pick_sources_as_typed();
}

QWidget* BacktestForm::strategy_group() {
  auto* box = new QGroupBox(QString::fromUtf8("Estratégia"), this);
  auto* form = new QFormLayout(box);
  // Qt makes radio buttons with the same parent exclude each other. Because these belong to this
  // box and the crash buttons to theirs, the two choices stay independent; giving them all one
  // parent would allow a single choice between them.
  strategy_from_cloud = new QRadioButton("a atual, da cloud", box);
  strategy_from_file = new QRadioButton("arquivo", box);
  strategy_from_cloud->setChecked(true);
  cloud_strategy = new QLabel(QString::fromUtf8("com a unidade e as configurações da cloud"), box);
  cloud_strategy->setStyleSheet(QString("color: %1;").arg(MUTED));
  strategy_path = new QLineEdit(box);
  strategy_path->setPlaceholderText("estratégia (JSON)");
  settings_path = new QLineEdit(box);
  settings_path->setPlaceholderText(QString::fromUtf8("configurações (JSON, opcional)"));
  auto* strategy_pick = new QPushButton(QString::fromUtf8("…"), box);
  auto* settings_pick = new QPushButton(QString::fromUtf8("…"), box);
  form->addRow(strategy_from_cloud);
  form->addRow(cloud_strategy);
  form->addRow(strategy_from_file);
  form->addRow(path_row(strategy_path, strategy_pick));
  form->addRow(path_row(settings_path, settings_pick));
  connect(strategy_pick, &QPushButton::clicked, this,
          [this] { browse(strategy_path, QString::fromUtf8("Estratégia"), "JSON (*.json)"); });
  connect(settings_pick, &QPushButton::clicked, this,
          [this] { browse(settings_path, QString::fromUtf8("Configurações"), "JSON (*.json)"); });
  return box;
}

QWidget* BacktestForm::crash_group() {
  auto* box = new QGroupBox("Crashes", this);
  auto* form = new QFormLayout(box);
  crashes_from_journal = new QRadioButton(QString::fromUtf8("rodadas do diário"), box);
  crashes_from_file = new QRadioButton("arquivo", box);
  crashes_synthetic = new QRadioButton(QString::fromUtf8("sintéticas"), box);
  crashes_synthetic->setChecked(true);
  // The period starts seven days before today: opened on 15 March, the form shows 8 to 15 March.
  journal_from = new QDateEdit(QDate::currentDate().addDays(-7), box);
  journal_to = new QDateEdit(QDate::currentDate(), box);
  for (QDateEdit* d : {journal_from, journal_to}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat("yyyy-MM-dd");
  }
  auto* days = new QHBoxLayout();
  days->addWidget(journal_from, 1);
  days->addWidget(new QLabel(QString::fromUtf8("até"), box));
  days->addWidget(journal_to, 1);
  crashes_path = new QLineEdit(box);
  crashes_path->setPlaceholderText("um crash por linha");
  auto* crashes_pick = new QPushButton(QString::fromUtf8("…"), box);
  synthetic_rounds = new QSpinBox(box);
  // The range has to be set before the value: a new QSpinBox stops at 99, and 1000 would be
  // clamped to that.
  synthetic_rounds->setRange(1, 10000000);
  synthetic_rounds->setValue(1000);
  synthetic_rounds->setGroupSeparatorShown(true);
  seed = new QSpinBox(box);
  // The upper end is the largest 32-bit int, the type a QSpinBox holds. The lower end of 0 lets
  // request() cast the seed to an unsigned type without wrapping.
  seed->setRange(0, 2147483647);
  seed->setValue(1);
  form->addRow(crashes_from_journal);
  form->addRow(days);
  form->addRow(crashes_from_file);
  form->addRow(path_row(crashes_path, crashes_pick));
  form->addRow(crashes_synthetic);
  form->addRow("rodadas", synthetic_rounds);
  form->addRow("seed", seed);
  connect(crashes_pick, &QPushButton::clicked, this,
          [this] { browse(crashes_path, "Crashes", QString::fromUtf8("Texto (*.txt *.csv);;Todos (*)")); });
  return box;
}

QWidget* BacktestForm::monte_carlo_group() {
  auto* box = new QGroupBox("Monte Carlo", this);
  auto* form = new QFormLayout(box);
  monte_carlo = new QCheckBox(QString::fromUtf8("várias simulações sintéticas"), box);
  runs = new QSpinBox(box);
  runs->setRange(2, 100000);
  runs->setValue(1000);
  bankroll = new QDoubleSpinBox(box);
  // Zero can be entered here; run_backtest_job() has the message for a bankroll that is refused.
  bankroll->setRange(0, 100000000);
  bankroll->setDecimals(2);
  bankroll->setValue(500);
  bankroll->setPrefix("R$ ");
  runs->setGroupSeparatorShown(true);
  bankroll->setGroupSeparatorShown(true);
  form->addRow(monte_carlo);
  form->addRow(QString::fromUtf8("simulações"), runs);
  form->addRow("banca", bankroll);
  return box;
}

// Listens to textChanged and valueChanged, which also fire when code sets a value. That is how a
// path filled in by browse() picks its source just as a typed one does.
void BacktestForm::pick_sources_as_typed() {
  connect(strategy_path, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!t.isEmpty()) strategy_from_file->setChecked(true);
  });
  // Clearing the path falls back to synthetic rounds only if the file was the chosen source; a
  // journal choice stays as it is.
  connect(crashes_path, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!t.isEmpty())
      crashes_from_file->setChecked(true);
    else if (crashes_from_file->isChecked())
      crashes_synthetic->setChecked(true);
  });
  for (QSpinBox* s : {synthetic_rounds, seed})
    connect(s, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
      // A file that is both chosen and named is kept when the rounds or the seed change. With the
      // path empty, or with the journal chosen, the same change switches to synthetic rounds.
      if (!crashes_path->text().isEmpty() && crashes_from_file->isChecked()) return;
      crashes_synthetic->setChecked(true);
    });
  for (QDateEdit* d : {journal_from, journal_to})
    connect(d, &QDateEdit::dateChanged, this, [this] { crashes_from_journal->setChecked(true); });
  // Monte Carlo draws its own rounds.
  connect(monte_carlo, &QCheckBox::toggled, this, [this](bool on) {
    // Synthetic is checked before the other two are disabled, so switching Monte Carlo on does not
    // leave a disabled button as the chosen source.
    if (on) crashes_synthetic->setChecked(true);
    crashes_from_journal->setEnabled(!on);
    crashes_from_file->setEnabled(!on);
  });
}

// Opens the dialog at the path already in the field. A cancelled dialog returns an empty path and
// leaves the field alone, so it does not change the chosen source either.
void BacktestForm::browse(QLineEdit* into, const QString& title, const QString& filter) {
  const QString path = QFileDialog::getOpenFileName(this, title, into->text(), filter);
  if (!path.isEmpty()) into->setText(path);
}

BacktestRequest BacktestForm::request(bool current_strategy, const std::string& journal_file) {
  // This changes the form as well as the request: afterwards the cloud button is checked, and a
  // later request(false) asks for the cloud's strategy again unless the user picks the file.
  if (current_strategy) strategy_from_cloud->setChecked(true);
  BacktestRequest r;
  if (strategy_from_cloud->isChecked()) {
    r.current_strategy = true;
  } else {
    r.strategy_file = strategy_path->text().toStdString();
    r.settings_file = settings_path->text().toStdString();
  }
  // Filled in for journal and file crashes too, not only for synthetic rounds.
  r.seed = static_cast<uint64_t>(seed->value());
  // Monte Carlo is tested before the crash source. A path typed while it is on can still check the
  // disabled file button, and this order keeps the request synthetic all the same.
  if (monte_carlo->isChecked()) {
    r.synthetic = synthetic_rounds->value();
    r.runs = runs->value();
    r.bankroll = bankroll->value();
  } else if (crashes_from_journal->isChecked()) {
    r.journal = true;
    r.journal_file = journal_file;
    r.from = journal_from->date().toString("yyyy-MM-dd").toStdString();
    r.to = journal_to->date().toString("yyyy-MM-dd").toStdString();
  } else if (crashes_from_file->isChecked()) {
    r.crashes_file = crashes_path->text().toStdString();
  } else {
    r.synthetic = synthetic_rounds->value();
  }
  return r;
}

// Only the buttons and the bar change; the input fields stay editable during a run. The view takes
// its request before it calls this, so later edits count for the next run.
void BacktestForm::set_busy(bool busy, bool journal_read) {
  simulate->setEnabled(!busy);
  simulate_current->setEnabled(!busy);
  cancel->setEnabled(busy);
  progress->setVisible(busy);
  if (!busy) return;
  // Until the replay reports its first rounds (a long journal read comes first) the bar only
  // shows that work goes on.
  progress->setRange(0, journal_read ? 0 : 100);
  progress->setValue(0);
}

void BacktestForm::set_progress(long long done, long long total) {
  // Sets the range again because set_busy() may have left it at 0 to 0, which Qt draws as a moving
  // bar without a percentage.
  progress->setRange(0, 100);
  // Multiplies before dividing, as done / total alone would be 0 until the end: 250 of 1000 gives
  // 25000 / 1000 = 25. A total of 0 shows as 0 instead of dividing by it.
  progress->setValue(total > 0 ? static_cast<int>(done * 100 / total) : 0);
}

}  // namespace quorvane::gui
