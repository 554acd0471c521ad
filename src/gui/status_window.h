// The desktop app's main window: status pill, client row, info line, log pane, footer
// buttons and the "Quorvane" menu. It runs the operator on a background thread and shows
// everything written to the console log.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "console_log.h"
#include "day_limits.h"
#include "operator_run.h"
#include "plain_text.h"
#include "run_notices.h"
#include "stop_flag.h"
#include "ui_poster.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quorvane::gui {

class SettingsWindow;
class StatusWindow;
class TrayIcon;

// The main window; its window-manager close runs quit_app().
class StatusMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit StatusMainWindow(StatusWindow* owner) : owner_(owner) {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  StatusWindow* owner_;
};

// What the status pill shows for one poll result.
struct PillView {
  std::string text;
  std::string colour;
};
// Pill for an operator state reply; nothing when the reply is not an object (offline). A
// rehearsal that the cloud lets run shows "● ENSAIO" in place of "● OPERANDO". A limit of the
// user's own that holds the day shows above both and above "● PAUSADO": the run places nothing
// until the user lifts it, whatever the cloud says.
PillView pill_for_state(const Json& st, bool rehearsal = false,
                        std::optional<LimitKind> limit = std::nullopt);
// "● LIMITE — perda do dia": red for the loss limit, amber for the profit target and the streak.
PillView limit_pill(LimitKind k);
PillView offline_pill();
// What a run event says of the user's limits: a kind when a limit holds the round, no kind when
// the run places pairs again or the user lifted the limits; `says` false when it says nothing of
// them.
struct LimitChange {
  bool says = false;
  std::optional<LimitKind> kind;
};
LimitChange limit_change(const RunEvent& e);
// The run has ended (refused at start-up, failed or stopped).
PillView stopped_pill();
// "{strategy} · unit R${unit} · cap R${cap} · {house}", "?" for each absent member.
std::string info_line_for_state(const Json& st);
// " {client_name}" and "  · id {client_id}" of the client row.
std::string client_name_text(const Json& cfg);
std::string client_id_text(const Json& cfg);

class StatusWindow {
 public:
  // Seams for tests; the defaults are the product's behaviour.
  struct Options {
    // The operator run (default: run_operator).
    std::function<RunEnd(const Json& cfg, StopFlagPtr stop)> backend;
    int first_poll_ms = 2000;
    int poll_interval_ms = 3000;
    int silent_check_ms = 3000;
    // Quitting ends the UI loop and, at the latest 500 ms after the request, the process.
    bool end_process = true;
    // Posts a desktop notification, on the UI thread (default: the tray icon's).
    std::function<void(const Notice&)> notify;
    // The clock that spaces notifications, in seconds (default: the steady clock).
    std::function<double()> notice_clock;
  };

  // Builds and shows the window, installs the console-log tee, starts the backend thread and
  // schedules the first status poll and the silent update check. UI thread only.
  explicit StatusWindow(Json cfg);
  StatusWindow(Json cfg, Options opts);
  // The product never destroys the window before the process ends; tests do: the tee is
  // taken out and the backend is told to stop.
  ~StatusWindow();
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  // Appends one message to the log pane, keeping the newest 500 lines. UI thread only.
  void append_log(const std::string& msg);
  // One status poll; the request runs on a worker, its result is applied here.
  void update_status_pill();

  // Menu actions.
  void show_about();
  void check_for_updates();
  void silent_update_check();
  void change_key();
  // The menu's "Ensaio (sem apostas)": stores the choice; it takes effect when the app
  // opens again, so a run never changes between real and rehearsal while a pair is out.
  void set_dry_run(bool on);
  // Ticks (or not) every menu entry of that choice, the app menu's and the tray's, without
  // storing anything.
  void tick_dry_run(bool on);
  void run_diagnostic();
  // Shows the folder of the console's day files (made when missing).
  void open_log_folder();
  // Asks where, then writes the file for support (support_bundle.h) off the UI thread and says
  // where it went, or why it could not.
  void save_support_bundle();
  // Opens the history window on the run journal (beside config.json).
  void show_history();
  // Opens the settings window (one at a time: a second request raises the open one).
  void show_settings();
  // Opens the settings window and offers to lift the limits in force.
  void offer_unlock();
  // The user's limit that holds the run's day, as the run's events last said; none when none does.
  std::optional<LimitKind> limit_in_force() const { return limit_; }

  // Sets the stop flag, closes the windows 200 ms later; the process then ends with
  // status 0, at the latest 500 ms after the request. A second request changes nothing.
  void quit_app();
  // Runs the UI loop until the main window is closed; returns the loop's status.
  int run();

  const Json cfg;
  StatusMainWindow* root;
  QLabel* status_label;
  QLabel* client_label;
  QLabel* client_id_label;
  QLabel* info_label;
  QPlainTextEdit* log;
  QPushButton* diagnostic_button;
  QPushButton* history_button;
  QPushButton* change_key_button;
  QPushButton* quit_button;
  const StopFlagPtr stop_flag;
  ConsoleSink orig_print_;

  // The tray / menu-bar icon.
  TrayIcon* tray() const { return tray_.get(); }

  bool quit_requested() const { return quit_requested_; }
  bool poll_in_flight() const { return poll_in_flight_; }
  bool run_ended() const { return run_ended_; }
  bool update_check_in_flight() const { return update_check_in_flight_; }
  // The silent update check has run to its end (whatever it found).
  bool silent_check_done() const { return silent_check_done_; }
  const std::string& version_url() const { return version_url_; }

 private:
  friend class StatusMainWindow;
  void build_window();
  void build_menu();
  void set_pill(const PillView& view);
  // UI thread: the limit in force changed; the pill and the menu follow.
  void set_limit(std::optional<LimitKind> k);
  void schedule_poll(int ms);
  void close_windows();
  // The body of the backend thread; uses nothing of the window but what it is given.
  // `post_ended` gets why the run ended: empty after a refusal (its line is in the log).
  static void run_backend(std::function<RunEnd(const Json&, StopFlagPtr)> backend, Json cfg, StopFlagPtr stop,
                          std::function<void(std::string)> post_error,
                          std::function<void(std::string)> post_ended = nullptr);
  // The pill shows "● parado" and the info line says why; cloud polls no longer change them.
  void on_run_ended(const std::string& reason);
  void on_manifest(const std::optional<Json>& manifest, bool interactive);
  void build_tray();
  // UI thread: posts the notification, if there is one.
  void show_notice(const std::optional<Notice>& notice);

  Options opts_;
  std::string cloud_url_;
  std::string api_key_;
  std::string version_url_;
  UiPosterPtr poster_;
  std::unique_ptr<TrayIcon> tray_;
  QAction* tray_dry_run_ = nullptr;  // the tray menu's "Ensaio (sem apostas)"; owned by root
  // Shared by the threads that print and the UI thread.
  struct LockedNotices {
    std::mutex mu;
    RunNotices notices;
  };
  std::shared_ptr<LockedNotices> notices_;
  // Hears the run's events (any thread): one that deserves a notification has one posted.
  RunEventSinkPtr notice_listener_;
  // Hears the run's events (any thread) for the limit in force; posts each change.
  RunEventSinkPtr limit_listener_;
  std::optional<LimitKind> limit_;  // UI thread
  QPointer<SettingsWindow> settings_;
  Json last_state_;  // the last poll's state reply (null before one, or offline)
  bool quit_requested_ = false;
  bool closing_ = false;
  bool rehearsal_ = false;  // this run is a rehearsal (fixed at its start)
  bool poll_in_flight_ = false;
  bool update_check_in_flight_ = false;
  bool silent_check_in_flight_ = false;
  bool silent_check_done_ = false;
  bool run_ended_ = false;
  std::string refusal_;  // the start-up's refusal, in its console words
};

}  // namespace quorvane::gui
