/*
 * Runs the operator's main window: it starts the backend on its own thread, shows console lines
 * and run events as they come, and polls the cloud for the state behind the status pill. Work from
 * other threads reaches the widgets through `poster_`, and the methods that change the display
 * assert that they are on the UI thread. The pill combines the last polled state, the limit
 * reported by run events and the end of the run, which overrides both. Quitting sets the shared
 * stop flag, closes the windows after a short delay and, when the options ask for it, ends the
 * process by a deadline.
 */
#include "status_window.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <thread>
#include <variant>

#include "brave_restart_dialog.h"
#include "config.h"
#include "gui_style.h"
#include "history_window.h"
#include "http_client.h"
#include "journal.h"
#include "request_failure.h"
#include "run_listeners.h"
#include "settings.h"
#include "tray_icon.h"
#include "version_check.h"

namespace quorvane::gui {
namespace {

constexpr int LOG_MAX_LINES = 500;
constexpr int CLOSE_DELAY_MS = 200;
// Counted from the quit request, as CLOSE_DELAY_MS is: the windows close at 200 ms, which leaves
// about 300 ms for an orderly end before the process is ended by force.
constexpr auto EXIT_DEADLINE = std::chrono::milliseconds(500);

// Present and not null, false, zero or empty.
bool is_set(const Json& st, const char* key) {
  // Sorts loosely typed values into yes and no: {"enabled": 0} and {"paused_reason": ""} both
  // count as not set, while a non-empty string such as "0" counts as set.
  auto it = st.find(key);
  if (it == st.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  if (it->is_string()) return !it->get<std::string>().empty();
  if (it->is_array() || it->is_object()) return !it->empty();
  return true;
}

// Only a missing key gives "?"; a key that is present with null goes through plain() like any
// other value.
std::string member_or_question(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? std::string("?") : plain(*it);
}

void assert_ui_thread() { Q_ASSERT(QThread::currentThread() == qApp->thread()); }

// Ends the process with status 0 at `deadline` unless it has ended before.
void arm_exit_deadline(std::chrono::steady_clock::time_point deadline) {
  // The thread is detached and holds only the deadline, so it depends on no window or other
  // object. If the process ends earlier, the thread ends with it.
  std::thread([deadline] {
    std::this_thread::sleep_until(deadline);
    // _exit skips destructors and exit handlers, so a backend or worker that is still blocked
    // cannot hold the process up.
    _exit(0);
  }).detach();
}

}  // namespace

// The order of the tests is the order of precedence: no usable state, then a limit, then a pause,
// then enabled. A paused state with a limit in force therefore shows the limit, and a rehearsal is
// named only when neither applies.
PillView pill_for_state(const Json& st, bool rehearsal, std::optional<LimitKind> limit) {
  if (!st.is_object()) return offline_pill();
  if (limit) return limit_pill(*limit);
  if (is_set(st, "paused_reason")) return {"● PAUSADO", RED};
  if (is_set(st, "enabled")) return rehearsal ? PillView{"● ENSAIO", AMBER} : PillView{"● OPERANDO", VIOLET};
  return {"● conectado", GREEN};
}

PillView limit_pill(LimitKind k) {
  return {std::string("● LIMITE — ") + limit_title(k), k == LimitKind::loss ? RED : AMBER};
}

// The result has three meanings: a default value says nothing about limits, {true, k} says that k
// holds, and {true, nullopt} says that none does. Callers must test `says` before they use the
// kind.
LimitChange limit_change(const RunEvent& e) {
  if (const auto* g = std::get_if<GateEvent>(&e)) {
    // A gate that allows is no news, so it does not clear a limit already shown; only the two
    // events tested further down do that.
    if (g->verdict.allows) return {};
    // The verdict names a gate, which is matched against the gate of each limit. A refusal by a
    // gate that belongs to no limit leaves the pill as it is.
    for (LimitKind k : LIMIT_KINDS)
      if (g->verdict.gate == limit_gate(k)) return {true, k};
    return {};
  }
  if (std::holds_alternative<LimitLifted>(e) || std::holds_alternative<PairProgrammed>(e))
    return {true, std::nullopt};
  return {};
}

PillView offline_pill() { return {"● offline", SLATE}; }

PillView stopped_pill() { return {"● parado", RED}; }

// Missing members show as question marks, so an empty object gives "? · unit R$? · cap R$? · ?"
// and the line keeps its shape.
std::string info_line_for_state(const Json& st) {
  return member_or_question(st, "strategy") + " · unit R$" + member_or_question(st, "unit_brl") +
         " · cap R$" + member_or_question(st, "daily_cap_brl") + " · " + member_or_question(st, "house");
}

// The leading space here, and the two in the id text, separate the labels, because the client
// row's layout has zero spacing.
std::string client_name_text(const Json& cfg) { return " " + member_or_question(cfg, "client_name"); }
std::string client_id_text(const Json& cfg) { return "  · id " + member_or_question(cfg, "client_id"); }

void StatusMainWindow::closeEvent(QCloseEvent* event) {
  // The second pass: close_windows sets this flag before it closes the window. The first close is
  // refused and turned into a quit request, so the stop flag is set before the window goes.
  if (owner_->closing_) {
    event->accept();
    return;
  }
  // The window manager's close is a quit request; the window goes 200 ms later.
  event->ignore();
  owner_->quit_app();
}

StatusWindow::StatusWindow(Json cfg_in) : StatusWindow(std::move(cfg_in), Options{}) {}

StatusWindow::StatusWindow(Json cfg_in, Options opts)
    : cfg(std::move(cfg_in)), stop_flag(std::make_shared<StopFlag>()), opts_(std::move(opts)) {
  assert_ui_thread();
  rehearsal_ = dry_run_from(cfg);
  cloud_url_ = cfg.contains("cloud_url") ? plain(cfg["cloud_url"]) : DEFAULT_CLOUD_URL;
  api_key_ = cfg.contains("api_key") ? plain(cfg["api_key"]) : "";
  version_url_ = version_url_from(cfg);

  // The order matters: build_window creates `root`, which the poster, the menu and the tray all
  // need, and build_menu creates `tray_dry_run_`, which the tray menu takes in.
  build_window();
  poster_ = UiPoster::create(root);
  build_menu();
  // Shared with the listener below, which uses it on the thread that raises an event, while
  // on_run_ended uses it on the UI thread.
  notices_ = std::shared_ptr<LockedNotices>(new LockedNotices{{}, RunNotices(opts_.notice_clock)});
  build_tray();
  // A backend given in the options is used as it is. The default one reads the rehearsal choice
  // from the configuration passed to it, so the run follows that record.
  if (!opts_.backend) {
    StartupOptions startup;
    startup.confirm_brave_restart = brave_restart_consent(poster_, root);
    opts_.backend = [startup](const Json& c, StopFlagPtr s) {
      StartupOptions run_startup = startup;
      run_startup.rehearsal = dry_run_from(c);
      return run_operator(c, std::move(s), run_startup);
    };
  }

  // The tee: from here on every console line also reaches the pane.
  auto poster = poster_;
  auto self = this;
  // The sink in place is kept for two uses: the tee passes each line on to it, and the destructor
  // puts it back.
  orig_print_ = set_console_sink(nullptr);
  ConsoleSink orig = orig_print_;
  // A line may be printed on any thread, so its copy for the pane is posted, while the original
  // sink gets it directly on the printing thread.
  set_console_sink([poster, self, orig](const std::string& line) {
    poster->post([self, line] { self->append_log(line); });
    orig(line);
  });
  // Posts a refusal's wording to `refusal_`, where on_run_ended finds it when the backend ends
  // without a reason of its own.
  notice_listener_ =
      std::make_shared<RunEventFunction>([poster, self, notices = notices_](const RunEvent& e) {
        if (const auto* r = std::get_if<StartRefused>(&e)) {
          const std::string why = start_refused_words(*r);
          poster->post([self, why] { self->refusal_ = why; });
        }
        std::optional<Notice> notice;
        {
          // The lock covers only the notice rules and is released before the result is posted.
          std::lock_guard<std::mutex> lk(notices->mu);
          notice = notices->notices.on_event(e);
        }
        if (notice) poster->post([self, notice] { self->show_notice(notice); });
      });
  process_event_listeners().add(notice_listener_);
  limit_listener_ = std::make_shared<RunEventFunction>([poster, self](const RunEvent& e) {
    const LimitChange change = limit_change(e);
    // Events that say nothing about limits are dropped here, so the UI thread is not woken for
    // them.
    if (change.says) poster->post([self, k = change.kind] { self->set_limit(k); });
  });
  process_event_listeners().add(limit_listener_);

  // The backend thread.
  auto post_error = [poster, self](std::string line) {
    poster->post([self, line] { self->append_log(line); });
  };
  auto post_ended = [poster, self](std::string reason) {
    poster->post([self, reason] { self->on_run_ended(reason); });
  };
  // Started after the sink and both listeners are in place, so the run's first lines and events
  // are not missed. The thread works on copies of the configuration and callbacks and shares only
  // the stop flag, because it is detached and may outlast the window.
  std::thread(&StatusWindow::run_backend, opts_.backend, cfg, stop_flag, post_error, post_ended).detach();

  // This timer and the next have `root` as their context, so they do not fire once it has been
  // deleted.
  schedule_poll(opts_.first_poll_ms);
  QTimer::singleShot(opts_.silent_check_ms, root, [this] { silent_update_check(); });

  root->show();
}

// The sources are cut off first: the old sink returns, the listeners are removed and the poster is
// detached, since their callbacks capture `this`. The tray goes before `root`, because its menu
// uses an action that `root` owns. The backend is told to stop but is not waited for.
StatusWindow::~StatusWindow() {
  set_console_sink(orig_print_);
  process_event_listeners().remove(notice_listener_);
  process_event_listeners().remove(limit_listener_);
  stop_flag->set();
  poster_->detach();
  closing_ = true;
  tray_.reset();
  delete root;
}

void StatusWindow::build_window() {
  root = new StatusMainWindow(this);
  root->setObjectName("StatusWindow");
  root->setWindowTitle(QString::fromStdString(app_title()));
  root->resize(640, 420);
  // The rows paint the background; the menu bar keeps the platform's look.

  auto* central = new QWidget(root);
  // The name confines the style rule to this widget; a bare background rule would also reach the
  // labels and buttons inside it.
  central->setObjectName("central");
  central->setStyleSheet(QString("#central { background-color: %1; }").arg(BG));
  root->setCentralWidget(central);
  auto* col = new QVBoxLayout(central);
  col->setContentsMargins(16, 0, 16, 0);
  col->setSpacing(0);

  // Header row.
  col->addSpacing(12);
  auto* header = new QHBoxLayout();
  auto* title = new QLabel(QString::fromStdString("🤖  " + app_title()), central);
  style_label(title, TEXT, make_font(DISPLAY_FONT, 16, true));
  header->addWidget(title);
  header->addStretch(1);
  status_label = new QLabel(QString::fromUtf8("conectando…"), central);
  status_label->setObjectName("status_pill");
  style_label(status_label, SLATE, make_font(TEXT_FONT, 11, true));
  header->addWidget(status_label);
  col->addLayout(header);
  col->addSpacing(4);

  // Client row, written once.
  auto* client = new QHBoxLayout();
  client->setSpacing(0);
  auto* caption = new QLabel("Cliente:", central);
  style_label(caption, MUTED, make_font(TEXT_FONT, 11));
  client_label = new QLabel(QString::fromStdString(client_name_text(cfg)), central);
  // The name comes from the configuration, and plain text shows any markup in it literally; the id
  // and info labels do the same.
  client_label->setTextFormat(Qt::PlainText);
  style_label(client_label, VIOLET, make_font(TEXT_FONT, 12, true));
  client_id_label = new QLabel(QString::fromStdString(client_id_text(cfg)), central);
  client_id_label->setTextFormat(Qt::PlainText);
  style_label(client_id_label, FAINT, make_font(MONO_FONT, 10));
  client->addWidget(caption);
  client->addWidget(client_label);
  client->addWidget(client_id_label);
  client->addStretch(1);
  col->addLayout(client);
  col->addSpacing(4);

  // Info line.
  info_label = new QLabel(QString::fromUtf8("—"), central);
  info_label->setObjectName("info_line");
  info_label->setTextFormat(Qt::PlainText);
  style_label(info_label, MUTED, make_font(MONO_FONT, 10));
  col->addWidget(info_label);
  col->addSpacing(8 + 4);

  // Log pane: selectable and scrollable, never editable by the user.
  log = new QPlainTextEdit(central);
  log->setObjectName("log");
  log->setReadOnly(true);
  // With undo on, the document would remember each inserted and trimmed line, and the line limit
  // would no longer bound the memory used.
  log->setUndoRedoEnabled(false);
  log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log->setFont(make_font(MONO_FONT, 10));
  log->setFrameShape(QFrame::NoFrame);
  log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  log->setStyleSheet(QString("QPlainTextEdit { background-color: %1; color: %2; border: none;"
                             " selection-background-color: %3; }")
                         .arg(PANEL, LOG_TEXT, SECONDARY));
  // The pane is the one item with a stretch factor, so it takes the extra height when the window
  // grows.
  col->addWidget(log, 1);
  col->addSpacing(4 + 10);

  // Footer row.
  auto* footer = new QHBoxLayout();
  footer->setSpacing(0);
  auto* version = new QLabel(QString::fromStdString("v" + VERSION), central);
  style_label(version, FAINT, make_font(TEXT_FONT, 10));
  footer->addWidget(version);
  footer->addStretch(1);
  diagnostic_button = new QPushButton(QString::fromUtf8("🩺 Diagnóstico"), central);
  style_button(diagnostic_button, SKY, make_font(TEXT_FONT, 11, true), 14, 4);
  history_button = new QPushButton(QString::fromUtf8("📈 Histórico"), central);
  style_button(history_button, SECONDARY, make_font(TEXT_FONT, 11), 14, 4);
  change_key_button = new QPushButton(QString::fromUtf8("🔑 Trocar key"), central);
  style_button(change_key_button, SECONDARY, make_font(TEXT_FONT, 11), 14, 4);
  quit_button = new QPushButton("Sair", central);
  style_button(quit_button, SECONDARY, make_font(TEXT_FONT, 11), 14, 4);
  footer->addWidget(diagnostic_button);
  footer->addSpacing(8);
  footer->addWidget(history_button);
  footer->addSpacing(8);
  footer->addWidget(change_key_button);
  footer->addSpacing(8);
  footer->addWidget(quit_button);
  col->addLayout(footer);
  col->addSpacing(10);

  QObject::connect(diagnostic_button, &QPushButton::clicked, root, [this] { run_diagnostic(); });
  QObject::connect(history_button, &QPushButton::clicked, root, [this] { show_history(); });
  QObject::connect(change_key_button, &QPushButton::clicked, root, [this] { change_key(); });
  QObject::connect(quit_button, &QPushButton::clicked, root, [this] { quit_app(); });
}

void StatusWindow::build_menu() {
  QMenuBar* bar = root->menuBar();
  bar->setStyleSheet(QString());
  QMenu* menu = bar->addMenu("Quorvane");
  menu->setObjectName("menu_quorvane");
  // Returns the action so that the caller can name it or make it checkable. The connection's
  // context is `root`, so it ends with the window.
  auto add = [this, menu](const QString& text, QAction::MenuRole role, std::function<void()> fn) {
    QAction* a = menu->addAction(text);
    // On macOS these entries join the application menu, which the bundle names Quorvane.
    a->setMenuRole(role);
    QObject::connect(a, &QAction::triggered, root, [fn] { fn(); });
    return a;
  };
#ifdef Q_OS_MACOS
  // A role moves an entry into the macOS application menu; on other platforms NoRole leaves the
  // entries where they are added.
  const auto about_role = QAction::AboutRole;
  const auto app_role = QAction::ApplicationSpecificRole;
  const auto settings_role = QAction::PreferencesRole;
#else
  const auto about_role = QAction::NoRole;
  const auto app_role = QAction::NoRole;
  const auto settings_role = QAction::NoRole;
#endif
  add(QString::fromUtf8("Sobre o Quorvane Operator"), about_role, [this] { show_about(); });
  add(QString::fromUtf8("Buscar atualizações…"), app_role, [this] { check_for_updates(); });
  menu->addSeparator();
  add(QString::fromUtf8("🔑 Trocar key"), app_role, [this] { change_key(); });
  add(QString::fromUtf8("⚙️ Configurações…"), settings_role, [this] {
    show_settings();
  })->setObjectName("action_settings");
  QAction* unlock = add(QString::fromUtf8("🔓 Liberar limites…"), app_role, [this] { offer_unlock(); });
  // set_limit looks the action up by this name to show or hide it, so the two strings must stay
  // the same.
  unlock->setObjectName("action_unlock");
  unlock->setVisible(false);  // while a limit holds the day
  // The triggered handler is empty because the choice is taken from toggled, which carries the new
  // state.
  QAction* dry = add(QString::fromUtf8("Ensaio (sem apostas)"), app_role, [] {});
  dry->setObjectName("action_dry_run");
  dry->setCheckable(true);
  // Ticked before toggled is connected, so setting the starting state does not call set_dry_run;
  // the tray's action follows the same order.
  dry->setChecked(dry_run_from(cfg));
  QObject::connect(dry, &QAction::toggled, root, [this](bool on) { set_dry_run(on); });
  // The tray menu's entry for the same choice: an action of its own (on macOS an action with a
  // menu role belongs to the application menu alone), ticked as this one is (tick_dry_run).
  tray_dry_run_ = new QAction(QString::fromUtf8("Ensaio (sem apostas)"), root);
  tray_dry_run_->setObjectName("tray_action_dry_run");
  tray_dry_run_->setCheckable(true);
  tray_dry_run_->setChecked(dry->isChecked());
  QObject::connect(tray_dry_run_, &QAction::toggled, root, [this](bool on) { set_dry_run(on); });
  menu->addSeparator();
  add(QString::fromUtf8("Abrir pasta dos registros"), app_role, [this] {
    open_log_folder();
  })->setObjectName("action_log_folder");
  add(QString::fromUtf8("Salvar diagnóstico…"), app_role, [this] {
    save_support_bundle();
  })->setObjectName("action_support_bundle");
  menu->addSeparator();
  add("Sair", app_role, [this] { quit_app(); });
}

void StatusWindow::build_tray() {
  // showNormal brings back a minimised window too; raising and activating then put it in front
  // with the keyboard focus.
  auto show_window = [this] {
    root->showNormal();
    root->raise();
    root->activateWindow();
  };
  tray_ = std::make_unique<TrayIcon>(
      root, std::vector<TrayIcon::Action>{
                {QString::fromUtf8("Mostrar janela"), show_window},
                {QString(), nullptr},
                {QString::fromUtf8("🩺 Diagnóstico"), [this] { run_diagnostic(); }},
                {QString::fromUtf8("📈 Histórico"), [this] { show_history(); }},
                {QString::fromUtf8("🔑 Trocar key"), [this] { change_key(); }},
                {QString::fromUtf8("⚙️ Configurações…"), [this] { show_settings(); }},
                {QString(), nullptr, tray_dry_run_},
                {QString(), nullptr},
                {QString::fromUtf8("Sobre o Quorvane Operator"), [this] { show_about(); }},
                {QString::fromUtf8("Buscar atualizações…"), [this] { check_for_updates(); }},
                {QString(), nullptr},
                {QString("Sair"), [this] { quit_app(); }},
            });
  // Set only when the options bring no notifier. The lambda holds a bare pointer to the tray icon,
  // so it must not be called once `tray_` has been reset.
  if (!opts_.notify) opts_.notify = [tray = tray_.get()](const Notice& n) { tray->show_notice(n); };
}

void StatusWindow::show_notice(const std::optional<Notice>& notice) {
  assert_ui_thread();
  // Once a quit has been asked for, notices still on their way are dropped.
  if (notice && !quit_requested_) opts_.notify(*notice);
}

void StatusWindow::append_log(const std::string& msg) {
  assert_ui_thread();
  // The text goes in through a cursor of its own at the end of the document, so it does not
  // replace what the user has selected.
  QTextDocument* doc = log->document();
  QTextCursor c(doc);
  c.movePosition(QTextCursor::End);
  c.insertText(QString::fromStdString(msg) + "\n");
  // Lines as the pane counts them: one more than the line breaks, so the empty position
  // after the last break counts too.
  const int count = doc->blockCount();
  // Each line ends in a break, so 501 lines make 502 blocks. The cut then runs from the start to
  // block 502 - 500 - 1 = 1, which removes the oldest line and leaves 500 lines and the empty last
  // block. At a count of 501 the target is block 0 and nothing is removed.
  if (count > LOG_MAX_LINES) {
    QTextCursor cut(doc);
    cut.movePosition(QTextCursor::Start);
    cut.setPosition(doc->findBlockByNumber(count - LOG_MAX_LINES - 1).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
  }
  // Each new line takes the pane to its end, even when the user had scrolled up.
  QScrollBar* bar = log->verticalScrollBar();
  bar->setValue(bar->maximum());
}

// Setting a style sheet replaces the whole previous one, so the background has to be given again
// with the colour. The tray gets the same text and colour, which keeps the two in step.
void StatusWindow::set_pill(const PillView& view) {
  status_label->setText(QString::fromStdString(view.text));
  status_label->setStyleSheet(QString("color: %1; background-color: %2;").arg(view.colour.c_str(), BG));
  if (tray_) tray_->set_status(view.text, view.colour);
}

void StatusWindow::set_limit(std::optional<LimitKind> k) {
  assert_ui_thread();
  // Several events in a row can report the same limit; repeats end here without repainting.
  if (k == limit_) return;
  limit_ = k;
  // The menu entry follows the limit even after the run has ended, whereas the pill then stays at
  // its stopped text.
  if (auto* unlock = root->findChild<QAction*>("action_unlock")) unlock->setVisible(limit_.has_value());
  if (run_ended_) return;
  // Before the first poll answers, the limit is all the window knows of the run.
  if (last_state_.is_object())
    set_pill(pill_for_state(last_state_, rehearsal_, limit_));
  else
    set_pill(limit_ ? limit_pill(*limit_) : PillView{"conectando…", SLATE});
}

void StatusWindow::schedule_poll(int ms) {
  QTimer::singleShot(ms, root, [this] { update_status_pill(); });
}

// One poll at a time: the flag is set here and cleared when the answer is handled. The completion
// also schedules the next poll, so a call that returns early at the flag does not break the chain.
void StatusWindow::update_status_pill() {
  assert_ui_thread();
  if (poll_in_flight_) return;
  poll_in_flight_ = true;
  const std::string url = cloud_url_ + "/api/v1/operator/state";
  // The worker uses copies of the URL and key rather than the window's members.
  const std::string key = api_key_;
  run_then_post(
      poster_,
      [url, key]() -> std::optional<Json> {
        try {
          // Failures are caught in the worker and become an empty result, which the UI side shows
          // as offline, as it does a reply that is not an object.
          return http_json("GET", url, key);
        } catch (const std::exception& e) {
          print_request_failure(e);
          return std::nullopt;
        }
      },
      [this](const std::optional<Json>& st) {
        poll_in_flight_ = false;
        if (run_ended_) {
          // The run is over: the cloud's state no longer says what this operator does.
        } else if (st && st->is_object()) {
          // Kept so that set_limit can redraw the pill between polls without asking the cloud
          // again.
          last_state_ = *st;
          set_pill(pill_for_state(*st, rehearsal_, limit_));
          info_label->setText(QString::fromStdString(info_line_for_state(*st)));
        } else {
          // With no state kept, a limit change before the next good answer shows the limit alone
          // or the connecting text. The info line keeps what it last said.
          last_state_ = nullptr;
          set_pill(offline_pill());
        }
        // Spaced from the end of this poll, so a slow cloud never stacks requests.
        schedule_poll(opts_.poll_interval_ms);
      });
}

// Runs on the backend thread and touches no member, only its arguments. However the backend ends,
// by return or by exception, the end is posted once and after any error line.
void StatusWindow::run_backend(std::function<RunEnd(const Json&, StopFlagPtr)> backend, Json cfg,
                               StopFlagPtr stop, std::function<void(std::string)> post_error,
                               std::function<void(std::string)> post_ended) {
  // Left empty only for a refusal, which tells on_run_ended to use the stored refusal text; an
  // exception gives its own message.
  std::string reason;
  bool failed = false;
  try {
    // Stopped or refused: the run has already said why.
    reason = backend(cfg, stop) == RunEnd::Refused ? "" : "operator encerrado";
  } catch (const std::exception& e) {
    reason = e.what();
    failed = true;
  } catch (...) {
    reason = "erro desconhecido";
    // Catching everything matters here, since an exception that leaves a thread's function ends
    // the whole process.
    failed = true;
  }
  if (failed) {
    // A pane line, not a console line: the day file keeps it too, for support.
    post_error("[ERRO BACKEND] " + reason);
    console_file_note("[ERRO BACKEND] " + reason);
  }
  // The run's last lines reach the pane (through the console's writer) before its end does.
  console_flush(2.0);
  if (post_ended) post_ended(reason);
}

void StatusWindow::on_run_ended(const std::string& reason) {
  assert_ui_thread();
  // Set before the pill is painted and not cleared here; a poll answered later, or a late limit
  // event, then leaves the stopped text alone.
  run_ended_ = true;
  set_pill(stopped_pill());
  // A refusal at start-up has told its reason.
  const std::string why = reason.empty() ? (refusal_.empty() ? "arranque recusado" : refusal_) : reason;
  // A given reason comes first, then the refusal text, then the fixed wording: with an empty
  // reason and no refusal stored, the line reads "parado: arranque recusado".
  info_label->setText(QString::fromStdString("parado: " + why));
  // Stopped by the user (quit, key change): nothing to tell them.
  if (stop_flag->is_set()) return;
  std::optional<Notice> notice;
  {
    // The listener may be using the same notice rules on another thread at this moment.
    std::lock_guard<std::mutex> lk(notices_->mu);
    notice = notices_->notices.on_run_ended(why);
  }
  show_notice(notice);
}

void StatusWindow::quit_app() {
  assert_ui_thread();
  // Button, menu, tray and window close all lead here, and only the first request counts, so the
  // close timer and the deadline are started once.
  if (quit_requested_) return;
  quit_requested_ = true;
  // Taken before the stop flag is set, so the deadline runs from the user's request and not from
  // the end of the work below.
  const auto requested = std::chrono::steady_clock::now();
  stop_flag->set();
  if (opts_.end_process) arm_exit_deadline(requested + EXIT_DEADLINE);
  QTimer::singleShot(CLOSE_DELAY_MS, root, [this] { close_windows(); });
}

void StatusWindow::close_windows() {
  // Must come before root->close(): without it closeEvent would refuse the close and call
  // quit_app, which returns at once, and the window would stay open.
  closing_ = true;
  // Child windows first (About, diagnostic, setup dialog, an open message box), then the
  // main window.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // findChildren also returns the labels and buttons inside the window; isWindow narrows it to
    // separate windows, and those not on screen are passed over.
    if (w->isWindow() && w->isVisible()) w->close();
  }
  root->close();
  // Makes the exec() in run() return 0. Without `end_process` the windows close, but the event
  // loop is not told to end here.
  if (opts_.end_process) QCoreApplication::exit(0);
}

int StatusWindow::run() {
  root->show();
  return QApplication::exec();
}

// Each call opens another history window, on the journal path as it is at that moment.
void StatusWindow::show_history() {
  auto* w = new HistoryWindow(root, journal_path());
  w->show();
  w->raise();
}

}  // namespace quorvane::gui
