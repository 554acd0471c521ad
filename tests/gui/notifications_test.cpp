// Desktop notifications while nobody looks at the window, and the tray icon: a scripted run
// (its events, the simulated cloud's switches, its end) against the notifications the
// window posts, and the icon following the status pill.
#include <QAction>
#include <QMenu>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "console_log.h"
#include "gui_style.h"
#include "gui_test_support.h"
#include "run_events.h"
#include "sim_process.h"
#include "sim_suite.h"
#include "status_window.h"
#include "tray_icon.h"

namespace quorvane::test {
namespace {

using gui::StatusWindow;

class NotificationsTest : public SimSuite {
 protected:
  void SetUp() override { sim_->post("/control/state", {{"enabled", true}, {"paused_reason", nullptr}}); }
  void TearDown() override { window.reset(); }

  Json cfg() const { return sim_window_config(sim_->cloud_url()); }
  std::vector<NoticeKind> kinds() const {
    std::vector<NoticeKind> out;
    for (const auto& n : posted) out.push_back(n.kind);
    return out;
  }
  bool posted_count(size_t n) const { return posted.size() >= n; }

  ConsoleCapture console;
  PromptsScope prompts;
  std::vector<Notice> posted;
  std::atomic<double> clock{0.0};
  std::unique_ptr<StatusWindow> window;
};

TEST_F(NotificationsTest, AScriptedRunPostsOneNotificationPerKindAndEvent) {
  std::promise<void> cloud_done;
  std::shared_future<void> cloud_done_f = cloud_done.get_future().share();
  std::atomic<bool> printed{false};
  std::atomic<int> cloud_step{0};  // how far the test has moved the cloud
  auto o = quiet_window_options();
  o.first_poll_ms = 10;
  o.poll_interval_ms = 50;
  o.notice_clock = [this] { return clock.load(); };
  o.notify = [this](const Notice& n) {
    EXPECT_TRUE(QThread::currentThread() == qApp->thread());
    posted.push_back(n);
  };
  o.backend = [&, this](const Json&, StopFlagPtr) {
    // The run's events, as the run reports them to the process's listeners.
    auto report = [](const RunEvent& e) { process_event_listeners().on_event(e); };
    const BetRefused refused{1, 1, false, "saldo insuficiente"};
    report(refused);
    report(refused);  // the same kind within ten minutes: held back
    report(BalanceChecked{{98.0, -2.0, 1.0, true}});
    report(BackgroundClockThrottled{});
    report(GameAwaited{});
    // Each event is read as it is reported, at the time the script says.
    clock = 61;
    report(GameAwaited{});
    GateVerdict cap{Gate::daily_cap, false};
    cap.values = {{"bets_today", 40}, {"limit", 40}, {"switches_off", true}};
    report(GateEvent{"12:00:00", cap});
    clock = 700;
    report(refused);
    printed = true;
    // The run's poll tells the cloud's pause, then its switch-off, as the test makes them.
    auto after_step = [&](int n) {
      while (cloud_step.load() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    after_step(1);
    report(CloudStopped{"12:00:01", true, "manutenção"});
    after_step(2);
    report(CloudStopped{"12:00:02", false, ""});
    cloud_done_f.wait();
    report(StartRefused{"a cloud recusou a key"});
    return RunEnd::Refused;
  };
  window = std::make_unique<StatusWindow>(cfg(), o);
  ASSERT_TRUE(wait_until([&] { return printed.load() && posted_count(6); })) << posted.size();
  EXPECT_EQ(kinds(), (std::vector<NoticeKind>{NoticeKind::BetRefused, NoticeKind::BalanceMismatch,
                                              NoticeKind::BackgroundClock, NoticeKind::GameMissing,
                                              NoticeKind::DailyCap, NoticeKind::BetRefused}));
  EXPECT_EQ(posted[0].text, "⚠️ a casa recusou a aposta de P1 (saldo insuficiente) → não conta");

  // The cloud pauses the operator, then switches it off. A change is a change from a reply
  // the window has already read: wait for the first one before changing anything.
  ASSERT_TRUE(wait_until([&] { return window->tray()->colour() == gui::VIOLET; }));
  sim_->post("/control/state", {{"paused_reason", "manutenção"}});
  cloud_step = 1;
  ASSERT_TRUE(wait_until([&] { return posted_count(7); }));
  EXPECT_EQ(posted[6].kind, NoticeKind::CloudPaused);
  EXPECT_EQ(posted[6].text, "Motivo: manutenção");
  ASSERT_TRUE(wait_until([&] { return window->tray()->colour() == gui::RED; }));
  sim_->post("/control/state", {{"paused_reason", nullptr}, {"enabled", false}});
  cloud_step = 2;
  ASSERT_TRUE(wait_until([&] { return posted_count(8); }));
  EXPECT_EQ(posted[7].kind, NoticeKind::CloudOff);
  ASSERT_TRUE(wait_until([&] { return window->tray()->colour() == gui::GREEN; }));

  // The run stops by itself: the reason is its refusal, in its console words.
  cloud_done.set_value();
  ASSERT_TRUE(wait_until([&] { return posted_count(9); }));
  EXPECT_EQ(posted[8].kind, NoticeKind::RunStopped);
  EXPECT_EQ(posted[8].text, "ERRO: a cloud recusou a key");
  ASSERT_TRUE(wait_until([&] { return window->tray()->colour() == gui::RED; }));
  sim_->post("/control/state", {{"enabled", true}});
  QTest::qWait(200);
  EXPECT_EQ(posted.size(), 9u);
}

TEST_F(NotificationsTest, TrayMenuHasTheWindowsActionsAndStoppingByHandIsNotNotified) {
  auto o = quiet_window_options();
  o.notify = [this](const Notice& n) { posted.push_back(n); };
  window = std::make_unique<StatusWindow>(cfg(), o);
  std::vector<std::string> items;
  for (QAction* a : window->tray()->menu()->actions())
    items.push_back(a->isSeparator() ? "--" : a->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"conectando…", "--", "Mostrar janela", "--", "🩺 Diagnóstico",
                                             "📈 Histórico", "🔑 Trocar key", "⚙️ Configurações…",
                                             "Ensaio (sem apostas)", "--", "Sobre o Quorvane Operator",
                                             "Buscar atualizações…", "--", "Sair"}));
  EXPECT_FALSE(window->tray()->menu()->actions()[0]->isEnabled());

  window->tray()->menu()->actions().back()->trigger();  // "Sair"
  EXPECT_TRUE(window->quit_requested());
  ASSERT_TRUE(wait_until([&] { return window->run_ended(); }));
  QTest::qWait(100);
  EXPECT_TRUE(posted.empty());
}

}  // namespace
}  // namespace quorvane::test
