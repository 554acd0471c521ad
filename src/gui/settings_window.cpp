/*
 * Shows the stored settings as text fields, turns edited text back into a config record, and
 * releases the daily limits that have stopped the betting. The free functions convert between
 * record and text without touching a widget. save() reads the file again, merges the fields into
 * it, checks the result, writes it and only then passes the limits to the running operator.
 * Unlocking goes from offer_unlock to confirm_unlock to apply_unlock, with the journal work
 * between them done through run_then_post, and unlock_busy_ allows one such round at a time.
 */
#include "settings_window.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "clock.h"
#include "config.h"
#include "gui_style.h"
#include "journal.h"
#include "journal_limits.h"
#include "operator_run.h"
#include "prompts.h"
#include "settings.h"

namespace quorvane::gui {
namespace {

const char* const MAX_STAKE_KEY = "max_stake_brl";
const char* const BRAVE_PATH_KEY = "brave_path";
const char* const DRY_RUN_KEY = "dry_run";
const char* const LOSS_KEY = "daily_loss_limit_brl";
const char* const PROFIT_KEY = "daily_profit_target_brl";
const char* const STREAK_KEY = "max_losing_pairs_in_row";

// The number in `text` in the C locale's notation, when all of it is one and it is finite.
std::optional<double> finite_number(const QString& text) {
  bool ok = false;
  const double d = text.toDouble(&ok);  // never the system locale's notation
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

// No value removes the key instead of storing null, so an emptied field ends up as a missing key.
void put(Json& record, const char* key, const std::optional<Json>& value) {
  if (value)
    record[key] = *value;
  else
    record.erase(key);
}

// A string is shown bare; dump() would put it in quotes, and they would be saved as part of the
// text the next time.
QString value_text(const Json& v) {
  return QString::fromStdString(v.is_string() ? v.get<std::string>() : v.dump());
}

// The words of a limit in force, with its value: "perda do dia (R$ 50,00)", "perdas seguidas (3)".
std::string held_words(const UserLimits& lim, LimitKind k) {
  const auto value = limit_value(lim, k);
  std::string out = limit_title(k);
  if (value) out += " (" + (k == LimitKind::streak ? std::to_string(*value) : brl_cents(*value)) + ")";
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace

// "R$ 1.234,56" loses its prefix, then its points, and the comma becomes a point: 1234.56. Without
// a comma a point is the decimal mark, so "12.5" stays 12.5. Text that is no number is returned as
// a string, so that the checks in settings_record see it instead of an empty field. Empty text, or
// "R$" alone, gives no value.
std::optional<Json> amount_entry(const QString& text) {
  QString t = text.trimmed();
  if (t.startsWith("R$")) t = t.mid(2).trimmed();
  if (t.isEmpty()) return std::nullopt;
  // With a decimal comma, points group the thousands.
  QString n = t;
  if (n.contains(',')) n = n.remove('.').replace(',', '.');
  if (const auto d = finite_number(n)) return Json(*d);
  return Json(text.trimmed().toStdString());
}

std::optional<Json> count_entry(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  if (const auto d = finite_number(QString(t).replace(',', '.'))) {
    // "3" and "3,0" are both stored as the integer 3, while "2,5" stays 2.5 for the checks to
    // judge. Below 1e15 a double holds whole numbers exactly and the cast cannot overflow.
    if (std::trunc(*d) == *d && std::fabs(*d) < 1e15) return Json(static_cast<long long>(*d));
    return Json(*d);
  }
  return Json(t.toStdString());
}

// The reverse of amount_entry: 1234.5 becomes "1234,50", with no grouping points. Missing, null
// and 0 all show as an empty field. A value of another type is shown as it stands, so the user can
// see it and correct it.
QString amount_text(const Json& cfg, const char* key) {
  if (!cfg.is_object()) return QString();
  auto it = cfg.find(key);
  if (it == cfg.end() || it->is_null()) return QString();
  if (!it->is_number()) return value_text(*it);
  const double d = it->get<double>();
  if (d == 0.0) return QString();
  return QString::number(d, 'f', 2).replace('.', ',');
}

SettingsFields settings_fields_of(const Json& cfg) {
  SettingsFields f;
  f.max_stake = amount_text(cfg, MAX_STAKE_KEY);
  if (cfg.is_object() && cfg.contains(BRAVE_PATH_KEY) && !cfg[BRAVE_PATH_KEY].is_null())
    f.brave_path = value_text(cfg[BRAVE_PATH_KEY]);
  f.dry_run = dry_run_from(cfg);
  f.loss = amount_text(cfg, LOSS_KEY);
  f.profit = amount_text(cfg, PROFIT_KEY);
  if (cfg.is_object() && cfg.contains(STREAK_KEY) && !cfg[STREAK_KEY].is_null()) {
    const Json& v = cfg[STREAK_KEY];
    // A streak of 0 is shown like a missing one, as amount_text does for the amounts.
    if (!(v.is_number() && v.get<double>() == 0.0)) f.streak = value_text(v);
  }
  return f;
}

// Starts from a copy of the stored record, so keys this window does not show survive. The record
// is filled in even when a check fails; callers must look at problem before storing it.
SettingsRecord settings_record(const Json& cfg, const SettingsFields& f) {
  SettingsRecord out;
  out.record = cfg.is_object() ? cfg : Json::object();
  put(out.record, MAX_STAKE_KEY, amount_entry(f.max_stake));
  const QString brave = f.brave_path.trimmed();
  put(out.record, BRAVE_PATH_KEY, brave.isEmpty() ? std::nullopt : std::optional<Json>(brave.toStdString()));
  // The key is written only when the choice changes, so a record that never spoke of it stays so.
  if (f.dry_run != dry_run_from(out.record)) out.record[DRY_RUN_KEY] = f.dry_run;
  put(out.record, LOSS_KEY, amount_entry(f.loss));
  put(out.record, PROFIT_KEY, amount_entry(f.profit));
  put(out.record, STREAK_KEY, count_entry(f.streak));

  // The checks run on the merged record, the stake first, and problem names the first failure
  // only: a bad limit is reported once the stake is in order.
  const MaxStake stake = max_stake_from(out.record);
  if (!stake.brl) {
    out.problem = stake.problem;
    return out;
  }
  out.problem = user_limits_from(out.record).problem;
  return out;
}

// Rebuilds the day's money from the journal and lists the limits that hold it. It works on its
// arguments alone, so it can run away from the window. After an exception the other members may be
// partly filled, so error has to be read first.
LimitsToday limits_today(const std::string& journal_file, const UserLimits& lim, bool rehearsal,
                         const std::string& today) {
  LimitsToday out;
  try {
    DayBook book;
    book.seed(read_day_money(journal_file, rehearsal, today));
    out.figures = day_figures_line(book, today);
    for (LimitKind k : LIMIT_KINDS)
      if (limit_holds(lim, book, today, 0, k)) out.held.push_back(k);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

// Builds the form and fills it from the stored settings. The fields are filled last, because
// show_fields writes to widgets that must exist by then.
SettingsWindow::SettingsWindow(QWidget* parent, Options opts) : QDialog(parent), opts_(std::move(opts)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("SettingsWindow");
  setWindowTitle(QString::fromUtf8("Configurações"));
  // Callers may leave the journal and the day source out, as StatusWindow does; both are settled
  // here so later code can use them without asking.
  if (opts_.journal_file.empty()) opts_.journal_file = journal_path();
  if (!opts_.today) opts_.today = [] { return clock_day(*system_clock()); };
  poster_ = UiPoster::create(this);

  auto* col = new QVBoxLayout(this);
  auto note = [this](const QString& text) {
    auto* l = new QLabel(text, this);
    l->setWordWrap(true);
    l->setStyleSheet(QString("color: %1;").arg(MUTED));
    return l;
  };

  auto* start_form = new QFormLayout();
  max_stake_ = new QLineEdit(this);
  max_stake_->setPlaceholderText(QString::fromStdString(brl(DEFAULT_MAX_STAKE_BRL).substr(3) + " (padrão)"));
  brave_path_ = new QLineEdit(this);
  brave_path_->setPlaceholderText(QString::fromStdString(DEFAULT_BRAVE_PATH));
  dry_run_ = new QCheckBox(QString::fromUtf8("Ensaio (sem apostas)"), this);
  start_form->addRow(QString::fromUtf8("Teto por aposta (R$)"), max_stake_);
  start_form->addRow(QString::fromUtf8("Brave"), brave_path_);
  start_form->addRow(QString(), dry_run_);
  col->addLayout(start_form);
  col->addWidget(note(
      QString::fromUtf8("Teto por aposta, Brave e Ensaio valem a partir da próxima vez que o app abrir.")));
  col->addSpacing(12);

  auto* limits_form = new QFormLayout();
  loss_ = new QLineEdit(this);
  profit_ = new QLineEdit(this);
  streak_ = new QLineEdit(this);
  for (QLineEdit* e : {loss_, profit_, streak_}) e->setPlaceholderText(QString::fromUtf8("desligado"));
  limits_form->addRow(QString::fromUtf8("Limite de perda do dia (R$)"), loss_);
  limits_form->addRow(QString::fromUtf8("Meta de lucro do dia (R$)"), profit_);
  limits_form->addRow(QString::fromUtf8("Máximo de perdas seguidas (pares)"), streak_);
  col->addLayout(limits_form);
  col->addWidget(note(QString::fromUtf8(
      "Os limites do dia valem já, também para o operator em execução. Ao chegar em um deles, o operator "
      "para de apostar até você liberar (ou até o dia seguinte, para perda e meta). Vazio = desligado.")));
  col->addSpacing(8);

  message_ = new QLabel(this);
  message_->setObjectName("settings_message");
  // The message can carry exception text; as plain text, anything in it that looks like markup is
  // shown literally.
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  col->addWidget(message_);

  auto* row = new QHBoxLayout();
  unlock_button_ = new QPushButton(QString::fromUtf8("🔓 Liberar…"), this);
  unlock_button_->setToolTip(QString::fromUtf8("Libera os limites que pararam o dia"));
  save_button_ = new QPushButton(QString::fromUtf8("Salvar"), this);
  auto* close_button = new QPushButton(QString::fromUtf8("Fechar"), this);
  // Push buttons in a QDialog are auto-default, so Enter in a text field would click one of them.
  // Turning that off leaves saving and unlocking to a real click.
  for (QPushButton* b : {unlock_button_, save_button_, close_button}) b->setAutoDefault(false);
  row->addWidget(unlock_button_);
  row->addStretch(1);
  row->addWidget(close_button);
  row->addWidget(save_button_);
  col->addLayout(row);

  connect(save_button_, &QPushButton::clicked, this, [this] { save(); });
  connect(unlock_button_, &QPushButton::clicked, this, [this] { offer_unlock(); });
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);

  show_fields(settings_fields_of(load_config()));
  resize(520, sizeHint().height());
}

// The functions waiting in the poster hold a bare `this`, so it is detached before the members go
// away.
SettingsWindow::~SettingsWindow() { poster_->detach(); }

SettingsFields SettingsWindow::fields() const {
  SettingsFields f;
  f.max_stake = max_stake_->text();
  f.brave_path = brave_path_->text();
  f.dry_run = dry_run_->isChecked();
  f.loss = loss_->text();
  f.profit = profit_->text();
  f.streak = streak_->text();
  return f;
}

void SettingsWindow::show_fields(const SettingsFields& f) {
  max_stake_->setText(f.max_stake);
  brave_path_->setText(f.brave_path);
  dry_run_->setChecked(f.dry_run);
  loss_->setText(f.loss);
  profit_->setText(f.profit);
  streak_->setText(f.streak);
}

void SettingsWindow::set_message(const std::string& text, bool error) {
  message_->setText(QString::fromStdString(text));
  message_->setStyleSheet(QString("color: %1;").arg(error ? RED : GREEN));
}

bool SettingsWindow::save() {
  // The file as it is now: what another part of the app stored since the window opened stays.
  const Json current = load_config();
  // An empty record from a file that exists is taken as a failed read. Writing then would replace
  // the file with this window's few keys and lose the rest.
  if (current.empty() && std::filesystem::exists(config_path())) {
    set_message("config.json não pôde ser lido; nada foi salvo", true);
    return false;
  }
  const SettingsRecord r = settings_record(current, fields());
  if (!r.problem.empty()) {
    set_message(r.problem, true);
    return false;
  }
  try {
    save_config(r.record);
  } catch (const std::exception& e) {
    set_message(std::string("falha ao salvar config: ") + e.what(), true);
    return false;
  }
  // Comes after the write, so a failed save never changes the limits of the running operator. The
  // result tells whether an operator took them, and picks the message below.
  const bool taken = apply_user_limits_now(user_limits_from(r.record));
  // Equal means missing on both sides, or present on both with the same value. Clearing a stored
  // ceiling of 50 counts as a change; leaving an empty one empty does not.
  auto same = [&](const char* key) {
    auto a = current.find(key);
    auto b = r.record.find(key);
    return (a == current.end()) == (b == r.record.end()) && (a == current.end() || *a == *b);
  };
  std::string said = "Salvo. ";
  said += taken ? "Os limites do dia já valem para o operator em execução."
                : "Os limites do dia valem quando o operator iniciar.";
  if (!same(MAX_STAKE_KEY) || !same(BRAVE_PATH_KEY) || !same(DRY_RUN_KEY))
    said += " Teto por aposta, Brave e Ensaio mudam na próxima vez que o app abrir.";
  set_message(said, false);
  // Shows the values as stored, in their normal form: a typed "R$ 50" turns into "50,00".
  show_fields(settings_fields_of(r.record));
  if (opts_.on_saved) opts_.on_saved(r.record);
  return true;
}

// The busy state spans the read, the question and the unlock. Every path that ends the round early
// has to clear it, or the button stays disabled until the window is reopened.
void SettingsWindow::set_unlock_busy(bool busy) {
  unlock_busy_ = busy;
  unlock_button_->setEnabled(!busy);
}

void SettingsWindow::offer_unlock() {
  // The disabled button is not enough: StatusWindow::offer_unlock calls this directly.
  if (unlock_busy_) return;
  // The limits as stored: the ones the run holds the day by.
  const UserLimits lim = user_limits_from(load_config());
  // Limits and day are fixed here and carried through to the unlock, so what the user confirms is
  // what gets released, even if midnight passes while the question is open.
  const std::string today = opts_.today();
  const std::string path = opts_.journal_file;
  const bool rehearsal = opts_.rehearsal;
  set_unlock_busy(true);
  run_then_post(
      poster_, [path, lim, rehearsal, today] { return limits_today(path, lim, rehearsal, today); },
      [this, lim, today](const LimitsToday& t) { confirm_unlock(lim, today, t); });
}

// Handles the outcome of the read in order: an error, no limit in force, or a question listing
// those that are. Only a Yes goes on to unlock_limits.
void SettingsWindow::confirm_unlock(const UserLimits& lim, const std::string& today, const LimitsToday& t) {
  if (!t.error.empty()) {
    set_unlock_busy(false);
    prompts().show_box(this, BoxKind::Error, "Erro", "Não consegui ler o diário:\n" + t.error);
    return;
  }
  const std::string side = opts_.rehearsal ? " (ensaio)" : "";
  if (t.held.empty()) {
    set_unlock_busy(false);
    std::string text = t.figures + side + "\n\nNenhum limite está parando o dia; nada a liberar.";
    // A fault in the stored limits is shown as well, since it may explain why no limit is in
    // force.
    if (!lim.problem.empty()) text += "\n\n" + lim.problem;
    prompts().show_box(this, BoxKind::Information, "Nada a liberar", text);
    return;
  }
  std::string text = t.figures + side + "\n\nEm vigor:";
  for (LimitKind k : t.held) text += "\n• " + held_words(lim, k);
  text += "\n\nLiberar e deixar o operator voltar a apostar hoje?";
  // The question runs its own event loop, and this window deletes itself on close. If that happens
  // meanwhile, self turns null and no member may be touched after it.
  QPointer<SettingsWindow> self(this);
  const bool yes = prompts().ask(this, "Liberar limites", text);
  if (!self) return;
  if (!yes) {
    set_unlock_busy(false);
    return;
  }
  const std::string path = opts_.journal_file;
  const bool rehearsal = opts_.rehearsal;
  run_then_post(
      poster_,
      [path, lim, rehearsal, today]() -> std::pair<std::vector<std::string>, std::string> {
        // The pair holds either the lines of what was released or the text of the failure, never
        // both.
        try {
          return {unlock_limits(path, lim, rehearsal, today), ""};
        } catch (const std::exception& e) {
          return {{}, e.what()};
        }
      },
      [this](const std::pair<std::vector<std::string>, std::string>& r) { apply_unlock(r.first, r.second); });
}

void SettingsWindow::apply_unlock(const std::vector<std::string>& lines, const std::string& error) {
  // Cleared before any box opens, so each return below leaves the button usable.
  set_unlock_busy(false);
  if (!error.empty()) {
    prompts().show_box(this, BoxKind::Error, "Erro", "Não consegui liberar:\n" + error);
    return;
  }
  // confirm_unlock saw a limit in force, but the unlock is a separate step later on and may still
  // report nothing released.
  if (lines.empty()) {
    prompts().show_box(this, BoxKind::Information, "Nada a liberar",
                       "Nenhum limite estava parando o dia; nada foi liberado.");
    return;
  }
  prompts().show_box(
      this, BoxKind::Information, "Limites liberados",
      joined(lines) + "\n\nO operator em execução volta a apostar na próxima consulta à cloud.");
}

}  // namespace quorvane::gui
