/*
 * Builds the first-run form, checks what was typed, proves the key with two cloud requests and
 * writes the configuration record. A save runs from on_save, which validates and locks the form,
 * through a worker thread that makes the requests, to apply_reply, back in the dialog, which
 * stores the record and closes the window. The kept record is the base of each save, so keys the
 * form does not show survive a key change. first_run_dialog wraps this in a local event loop that
 * lasts until the dialog is destroyed, and so relies on the dialog deleting itself when closed.
 */
#include "setup_dialog.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "config.h"
#include "console_log.h"
#include "gui_style.h"
#include "http_client.h"
#include "prompts.h"
#include "request_failure.h"
#include "settings.h"
#include "settings_window.h"

namespace quorvane::gui {

// Carries the worker's outcome to apply_reply; `me` has meaning only when `ok` is true, `error`
// only when it is false.
struct SetupDialog::Reply {
  bool ok = false;
  Json me;            // the /api/v1/me reply, when ok
  std::string error;  // the failure's text, when not ok
};

namespace {

const char* const SHORT_KEY = "api_key parece inválida (muito curta)";
// The least length accepted, counted after trimming: 19 characters are refused, 20 pass.
constexpr int MIN_KEY_CHARS = 20;

QLabel* muted_label(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  style_label(l, MUTED, make_font(TEXT_FONT, 11));
  return l;
}

// The minimum width is 50 average characters of the fixed-width font; the loss entry sets a
// narrower one of its own afterwards.
QLineEdit* entry(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setFont(make_font(MONO_FONT, 11));
  e->setMinimumWidth(e->fontMetrics().averageCharWidth() * 50);
  e->setStyleSheet(QString("QLineEdit { background-color: %1; color: %2; border: 1px solid %3;"
                           " padding: 6px 4px; selection-background-color: %4; }")
                       .arg(PANEL, TEXT, SECONDARY, PURPLE));
  return e;
}

}  // namespace

// The value is handed on as JSON, whatever its type, so the record stores what the cloud sent.
// Text for the user is made later with plain().
Json client_name_of(const Json& me) {
  if (me.is_object() && me.contains("name")) return me["name"];
  return "?";
}

// Null keeps "no id" apart from any real id, zero included.
Json client_id_of(const Json& me) {
  if (me.is_object() && me.contains("id")) return me["id"];
  return nullptr;
}

// A `keep` that is not an object is replaced by an empty one, so the lookups below and the key
// assignments in on_save work on an object.
SetupDialog::SetupDialog(QWidget* parent, Json keep)
    : QWidget(parent, Qt::Window), keep_(keep.is_object() ? std::move(keep) : Json::object()) {
  // Closing must also destroy the dialog: first_run_dialog waits for its destroyed signal, not for
  // it to be hidden.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("SetupDialog");
  setWindowTitle(QString::fromStdString(app_title() + " — Configuração inicial"));
  setFixedSize(480, 330);
  paint_window_background(this);

  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(24, 24, 24, 24);
  frame->setSpacing(0);

  auto* heading = new QLabel(QString::fromUtf8("⚙️  Configuração inicial"), this);
  style_label(heading, TEXT, make_font(DISPLAY_FONT, 18, true));
  frame->addWidget(heading);

  const QString host = QUrl(QString::fromStdString(DEFAULT_CLOUD_URL)).host();
  auto* help = muted_label(
      QString::fromUtf8("Cole sua api_key da cloud pra começar.\nVocê acha em %1 → Admin.").arg(host), this);
  help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The label takes its place in the layout hidden; show_notice fills it and enlarges the fixed
  // window to make room.
  notice_label_ = new QLabel(this);
  notice_label_->setObjectName("damaged_config_notice");
  style_label(notice_label_, AMBER, make_font(TEXT_FONT, 11));
  notice_label_->setTextFormat(Qt::PlainText);
  notice_label_->setWordWrap(true);
  notice_label_->hide();
  frame->addWidget(notice_label_);
  frame->addSpacing(6);
  frame->addWidget(help);
  frame->addSpacing(14);

  frame->addWidget(muted_label("api_key", this));
  frame->addSpacing(4);
  key_entry_ = entry(this);
  key_entry_->setEchoMode(QLineEdit::Password);
  frame->addWidget(key_entry_);
  frame->addSpacing(10);

  frame->addWidget(muted_label("URL da cloud", this));
  frame->addSpacing(4);
  url_entry_ = entry(this);
  // Only a string is taken from the kept record; a missing URL or one of another type shows the
  // default.
  const auto kept_url = keep_.find("cloud_url");
  url_entry_->setText(QString::fromStdString(
      kept_url != keep_.end() && kept_url->is_string() ? kept_url->get<std::string>() : DEFAULT_CLOUD_URL));
  frame->addWidget(url_entry_);
  frame->addSpacing(10);

  dry_run_box_ = new QCheckBox(QString::fromUtf8("Ensaio (sem apostas)"), this);
  dry_run_box_->setObjectName("dry_run_box");
  dry_run_box_->setToolTip(QString::fromUtf8(
      "Segue a cloud e o jogo sem apostar: mostra o que apostaria e quanto ganharia ou perderia."));
  style_label(dry_run_box_, TEXT, make_font(TEXT_FONT, 11));
  auto* options = new QHBoxLayout();
  options->setContentsMargins(0, 0, 0, 0);
  options->addWidget(dry_run_box_);
  options->addStretch(1);
  auto* loss_caption = muted_label(QString::fromUtf8("Perda máxima do dia  R$"), this);
  options->addWidget(loss_caption);
  options->addSpacing(6);
  loss_entry_ = entry(this);
  loss_entry_->setObjectName("loss_limit_entry");
  loss_entry_->setMinimumWidth(0);
  loss_entry_->setFixedWidth(loss_entry_->fontMetrics().averageCharWidth() * 10);
  loss_entry_->setPlaceholderText(QString::fromUtf8("sem"));
  const QString loss_tip = QString::fromUtf8(
      "O operator para de apostar no dia quando a perda chega a este valor. Vazio: sem limite. Você "
      "muda depois em Configurações.");
  loss_entry_->setToolTip(loss_tip);
  loss_caption->setToolTip(loss_tip);
  // A first setup suggests a limit; a key change shows the one in use (none when there is none).
  const auto kept_key = keep_.find("api_key");
  // An empty string counts as no key, so such a record can still be a first setup.
  const bool has_key =
      kept_key != keep_.end() && kept_key->is_string() && !kept_key->get<std::string>().empty();
  // A record without a key that already has a loss limit is not a first setup, so the user's own
  // figure is shown instead of the suggestion. The suggestion goes from 50.0 to "50.00" and then
  // "50,00", the form amount_entry reads.
  const bool first_setup = !has_key && !keep_.contains("daily_loss_limit_brl");
  loss_entry_->setText(first_setup ? QString::number(SUGGESTED_LOSS_LIMIT_BRL, 'f', 2).replace('.', ',')
                                   : amount_text(keep_, "daily_loss_limit_brl"));
  // The first start rehearses unless the user unticks it, in plain view; a key change keeps the
  // choice in use.
  dry_run_box_->setChecked(has_key || keep_.contains("dry_run") ? dry_run_from(keep_) : true);
  options->addWidget(loss_entry_);
  frame->addLayout(options);
  frame->addSpacing(10);

  error_label_ = new QLabel(this);
  style_label(error_label_, RED, make_font(TEXT_FONT, 11));
  error_label_->setTextFormat(Qt::PlainText);
  frame->addWidget(error_label_);

  frame->addSpacing(8);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  save_button_ = new QPushButton(this);
  style_button(save_button_, PURPLE, make_font(TEXT_FONT, 12, true), 12, 6, "#ffffff", PURPLE_HOVER);
  save_button_->setAutoDefault(false);
  // The button says what the start will do: rehearse, or bet real money.
  auto name_save = [this](bool rehearse) {
    save_button_->setText(
        QString::fromUtf8(rehearse ? "Salvar e ensaiar (sem apostas)" : "Salvar e apostar de verdade"));
  };
  // The box was ticked before the signal was connected, so the caption has to be set once by hand;
  // later changes arrive through toggled.
  name_save(dry_run_box_->isChecked());
  connect(dry_run_box_, &QCheckBox::toggled, this, name_save);
  connect(save_button_, &QPushButton::clicked, this, [this] { on_save(); });
  row->addWidget(save_button_);
  frame->addLayout(row);
  frame->addStretch(1);

  poster_ = UiPoster::create(this);
  key_entry_->setFocus(Qt::OtherFocusReason);
}

// The answer to a save is delivered to a callback that captures `this`, so the poster is detached
// as the dialog goes.
SetupDialog::~SetupDialog() { poster_->detach(); }

void SetupDialog::keyPressEvent(QKeyEvent* event) {
  // Return pressed in an entry reaches the window too: entries pass it on.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // While a save is running on_save returns at once, so a held or repeated Return is swallowed
    // here without effect.
    on_save();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SetupDialog::show_notice(const std::string& text) {
  notice_label_->setText(QString::fromStdString(text));
  notice_label_->show();
  // The label is as wide as the window less its two 24-pixel margins, 480 - 48 = 432. The wrapped
  // height at that width and 6 pixels more are added to the usual 330: a notice 40 pixels high
  // gives 376.
  setFixedSize(480, 330 + notice_label_->heightForWidth(480 - 48) + 6);
}

void SetupDialog::set_error(const std::string& text) { error_label_->setText(QString::fromStdString(text)); }

// `saving_` is what stops a second save, since Return reaches on_save without passing through the
// button. The text entries turn read-only; the box and the button are disabled.
void SetupDialog::set_busy(bool busy) {
  saving_ = busy;
  key_entry_->setReadOnly(busy);
  url_entry_->setReadOnly(busy);
  dry_run_box_->setEnabled(!busy);
  loss_entry_->setReadOnly(busy);
  save_button_->setEnabled(!busy);
}

SetupEntries read_setup_entries(const QString& key_text, const QString& url_text) {
  SetupEntries out;
  const QString key = key_text.trimmed();
  // The length is taken in whole code points, not UTF-16 units, so a character outside the basic
  // plane counts once. On this error `record` is left unset, and callers must look at `error`
  // first.
  if (key.toStdU32String().size() < static_cast<size_t>(MIN_KEY_CHARS)) {
    out.error = SHORT_KEY;
    return out;
  }
  std::string url = url_text.trimmed().toStdString();
  if (url.empty()) url = DEFAULT_CLOUD_URL;
  out.record = Json::object();
  out.record["api_key"] = key.toStdString();
  out.record["cloud_url"] = url;
  return out;
}

// The checks that need no network come first, and each failure leaves the form open for
// correction. The record is built in a local copy, so a failed attempt does not alter `keep_`.
void SetupDialog::on_save() {
  if (saving_) return;
  SetupEntries entries = read_setup_entries(key_entry_->text(), url_entry_->text());
  if (!entries.error.empty()) {
    set_error(entries.error);
    return;
  }
  // The record in use keeps what the dialog does not set (a key change loses nothing).
  Json record = keep_;
  record["api_key"] = entries.record["api_key"];
  record["cloud_url"] = entries.record["cloud_url"];
  if (dry_run_box_->isChecked())
    record["dry_run"] = true;
  else
    record.erase("dry_run");
  // Blank text removes the limit. Text that is no amount is put in the record as it stands, for
  // user_limits_from just below to refuse with its own message.
  if (const auto loss = amount_entry(loss_entry_->text()))
    record["daily_loss_limit_brl"] = *loss;
  else
    record.erase("daily_loss_limit_brl");
  // A limit the run would refuse is said before the cloud is asked anything.
  if (const std::string problem = user_limits_from(record).problem; !problem.empty()) {
    set_error(problem);
    return;
  }
  // The worker gets copies of these two strings and nothing of the dialog, which may be closed
  // while the requests run.
  const std::string key = record["api_key"].get<std::string>();
  const std::string url = record["cloud_url"].get<std::string>();

  set_busy(true);
  run_then_post(
      poster_,
      [key, url]() {
        // Both requests share one try block: if the first throws, the second is not sent and `ok`
        // stays false.
        Reply r;
        try {
          // The state only proves that the key opens the operator; its content is not used.
          http_json("GET", url + "/api/v1/operator/state", key);
          r.me = http_json("GET", url + "/api/v1/me", key);
          r.ok = true;
        } catch (const std::exception& e) {
          print_request_failure(e);
          r.error = e.what();
        }
        return r;
      },
      [this, record](const Reply& r) { apply_reply(record, r); });
}

// The form is unlocked before anything else, so a refused key or a failed write leaves the user
// able to correct it and save again.
void SetupDialog::apply_reply(Json record, const Reply& reply) {
  set_busy(false);
  if (!reply.ok) {
    set_error("falha ao conectar: " + reply.error);
    return;
  }
  // The identity goes in before the write, replacing that of the client the kept record belonged
  // to.
  record["client_name"] = client_name_of(reply.me);
  record["client_id"] = client_id_of(reply.me);
  try {
    save_config(record);
  } catch (const std::exception& e) {
    set_error(std::string("falha ao salvar config: ") + e.what());
    return;
  }
  const std::string name = plain(record["client_name"]);
  const std::string id =
      (reply.me.is_object() && reply.me.contains("id")) ? plain(reply.me["id"]) : EMPTY_MARKER;
  set_busy(true);  // the box is modal, but keep Return from starting another save behind it
  // The box can outlast the dialog, so members may be touched after it only once this pointer is
  // found still set.
  QPointer<SetupDialog> self(this);
  prompts().show_box(this, BoxKind::Information, "Cliente identificado",
                     "Conectado como:\n\n" + name + "\n(id " + id + ")\n\nTudo certo. Vamos iniciar.");
  if (!self) return;  // closed while the box was up; the record is stored all the same
  // The result and the callback come before close(), because first_run_dialog reads its answer
  // when the dialog is gone.
  result_ = record;
  if (on_saved_) on_saved_(record);
  close();
}

// The answer sits in shared storage that the callback fills, so it can be read after the dialog is
// destroyed. It stays empty when the user closes the window without saving.
std::optional<Json> first_run_dialog(QWidget* parent, const Json& keep) {
  auto result = std::make_shared<std::optional<Json>>();
  // A config.json the program could not read is kept beside before a new one is written.
  const std::string kept = keep_damaged_config();
  // A guarded pointer, since the dialog normally deletes itself before the loop returns; it is
  // still set only when the loop ended for another reason.
  QPointer<SetupDialog> dlg = new SetupDialog(parent, keep);
  if (!kept.empty()) {
    console_print(kept);
    dlg->show_notice(kept);
  }
  dlg->set_on_saved([result](const Json& record) { *result = record; });
  QEventLoop loop;
  QObject::connect(dlg, &QObject::destroyed, &loop, &QEventLoop::quit);
  dlg->show();
  dlg->raise();
  dlg->activateWindow();
  dlg->key_entry()->setFocus(Qt::ActiveWindowFocusReason);
  loop.exec();
  // The loop also ends when the application is told to quit; the dialog goes with it then.
  if (dlg) dlg->close();
  return *result;
}

}  // namespace quorvane::gui
