// Shared by the desktop app's tests: the application object and a main() that creates it,
// message boxes answered without a person, a private HOME, and waiting while events flow.
//
// Include from exactly one file per test executable: it defines main().
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "prompts.h"
#include "sim_process.h"
#include "status_window.h"
#include "test_util.h"
#include "window_entry.h"

namespace quorvane::test {

// Boxes are recorded instead of shown; questions take their answers from a queue (Yes
// when it is empty); addresses are recorded instead of opened.
class FakePrompts : public gui::Prompts {
 public:
  struct Box {
    gui::BoxKind kind;
    std::string title;
    std::string text;
  };
  void show_box(QWidget*, gui::BoxKind kind, const std::string& title, const std::string& text) override {
    boxes.push_back({kind, title, text});
    if (on_box) on_box(boxes.back());
  }
  bool ask(QWidget*, const std::string& title, const std::string& text) override {
    questions.push_back({gui::BoxKind::Information, title, text});
    if (answers.empty()) return true;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  bool ask_choice(QWidget*, const std::string& title, const std::string& text, const std::string& accept,
                  const std::string& reject) override {
    choices.push_back({title, text, accept, reject, QThread::currentThread() == qApp->thread()});
    if (answers.empty()) return true;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void open_url(const std::string& url) override { opened.push_back(url); }
  void open_folder(const std::string& path) override { folders.push_back(path); }
  // Answers with the front of `save_paths` (cancelled when empty).
  std::string ask_save_path(QWidget*, const std::string& title, const std::string& suggested,
                            const std::string&) override {
    save_dialogs.push_back({title, suggested});
    if (save_paths.empty()) return "";
    std::string p = save_paths.front();
    save_paths.pop_front();
    return p;
  }

  std::vector<std::string> box_titles() const {
    std::vector<std::string> t;
    for (const auto& b : boxes) t.push_back(b.title);
    return t;
  }

  std::vector<Box> boxes;
  std::vector<Box> questions;
  struct Choice {
    std::string title, text, accept, reject;
    bool on_ui_thread;
  };
  std::vector<Choice> choices;
  std::deque<bool> answers;
  std::vector<std::string> opened;
  std::vector<std::string> folders;
  std::deque<std::string> save_paths;
  std::vector<std::pair<std::string, std::string>> save_dialogs;  // title, suggested path
  std::function<void(const Box&)> on_box;
};

// Puts FakePrompts in place for its lifetime.
class PromptsScope {
 public:
  PromptsScope() : fake(std::make_shared<FakePrompts>()) { prev_ = gui::set_prompts(fake); }
  ~PromptsScope() { gui::set_prompts(prev_); }
  FakePrompts* operator->() { return fake.get(); }
  std::shared_ptr<FakePrompts> fake;

 private:
  std::shared_ptr<gui::Prompts> prev_;
};

// HOME pointed at a fresh directory for its lifetime (the configuration lives there).
class HomeScope {
 public:
  HomeScope() {
    const char* old = std::getenv("HOME");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("HOME", dir_.path().c_str(), 1);
  }
  ~HomeScope() {
    if (had_)
      setenv("HOME", old_.c_str(), 1);
    else
      unsetenv("HOME");
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_;
  bool had_ = false;
};

// A status window that touches nothing outside the test: a backend that only waits for
// the stop flag, no timers unless a test sets them, and quitting that leaves the process
// alone.
inline gui::StatusWindow::Options quiet_window_options() {
  gui::StatusWindow::Options o;
  o.backend = [](const Json&, StopFlagPtr stop) {
    while (!stop->wait(1.0)) {
    }
    return RunEnd::Stopped;
  };
  o.first_poll_ms = 1000 * 1000 * 1000;
  o.silent_check_ms = 1000 * 1000 * 1000;
  o.end_process = false;
  return o;
}

// The configuration of a window on the simulated cloud at `cloud_url`, with a known client and
// an update address that answers nothing.
inline Json sim_window_config(const std::string& cloud_url) {
  return Json{{"api_key", SimProcess::default_api_key()},
              {"cloud_url", cloud_url},
              {"client_name", "Cliente Teste"},
              {"client_id", 42},
              {"version_url", "http://127.0.0.1:1/operator-version.json"}};
}

// The log pane's text.
inline std::string pane_text(const gui::StatusWindow& w) { return w.log->toPlainText().toStdString(); }

// Processes events until `pred` holds or `seconds` pass; returns the last value of `pred`.
inline bool wait_until(const std::function<bool()>& pred, double seconds = 10.0) {
  return QTest::qWaitFor(pred, static_cast<int>(seconds * 1000));
}

// Runs `fn` on the UI thread as soon as the event loop (or a nested one) is free.
inline void soon(std::function<void()> fn, int ms = 0) { QTimer::singleShot(ms, qApp, std::move(fn)); }

// The visible top-level window with this object name, or null.
template <class W = QWidget>
W* find_window(const QString& object_name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == object_name && w->isVisible()) return qobject_cast<W*>(w);
  }
  return nullptr;
}

}  // namespace quorvane::test

namespace quorvane::test {
inline QtMessageHandler standard_message_handler = nullptr;
// The offscreen platform warns about window features it lacks (size hints, raising).
inline void quiet_platform_messages(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (msg.startsWith("This plugin does not support")) return;
  if (standard_message_handler) standard_message_handler(type, ctx, msg);
}
}  // namespace quorvane::test

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Removed by hand below: _exit skips destructors. Child processes inherit the variable.
  std::optional<quorvane::test::TempDir> runtime;
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    runtime.emplace();
    setenv("XDG_RUNTIME_DIR", runtime->path().c_str(), 1);
  }
  // Without a tray the window's notifications go to the session bus: never to the desktop of
  // whoever runs the tests (a test that wants a bus starts one of its own).
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-tests-have-no-session-bus", 1);
  quorvane::test::standard_message_handler = qInstallMessageHandler(quorvane::test::quiet_platform_messages);
  auto app = quorvane::gui::make_application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  // Workers of the windows under test may still wait on a request: never wait for them.
  std::error_code ec;
  if (runtime) std::filesystem::remove_all(runtime->path(), ec);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(rc);
}
