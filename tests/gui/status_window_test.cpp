// The status window: client row, status pill and info line against the simulated cloud,
// the log pane and its tee, the backend's endings, the menu, and quitting.
#include "status_window.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <filesystem>
#include <set>
#include <thread>

#include "config.h"
#include "console_log.h"
#include "gui_test_support.h"
#include "run_listeners.h"
#include "secret_text.h"
#include "settings.h"
#include "sim_process.h"
#include "sim_suite.h"
#include "tray_icon.h"

namespace quorvane::test {
namespace {

using gui::StatusWindow;

// The rules apply in order. Anything but an object is offline; a truthy paused_reason wins over
// everything else; then a truthy `enabled` shows OPERANDO, or ENSAIO in a rehearsal; the rest is
// merely connected. Null, an empty string, false and 0 do not count as a pause, and the number 1
// counts as enabled.
TEST(StatusPill, StateDecidesTextAndColour) {
  struct Case {
    Json state;
    std::string text, colour;
    // Defaulted so that rows for a real run can leave it out.
    bool rehearsal = false;
  };
  const std::vector<Case> cases = {
      {{{"paused_reason", "cap_diario"}, {"enabled", true}}, "● PAUSADO", "#fca5a5"},
      {{{"paused_reason", "manual"}, {"enabled", false}}, "● PAUSADO", "#fca5a5"},
      {{{"paused_reason", nullptr}, {"enabled", true}}, "● OPERANDO", "#c084fc"},
      {{{"paused_reason", ""}, {"enabled", true}}, "● OPERANDO", "#c084fc"},
      {{{"paused_reason", false}, {"enabled", 1}}, "● OPERANDO", "#c084fc"},
      {{{"paused_reason", nullptr}, {"enabled", true}}, "● ENSAIO", "#fbbf24", true},
      {{{"paused_reason", "manual"}, {"enabled", true}}, "● PAUSADO", "#fca5a5", true},
      {{{"enabled", false}}, "● conectado", "#86efac", true},
      {{{"paused_reason", 0}, {"enabled", false}}, "● conectado", "#86efac"},
      {{{"enabled", 0}}, "● conectado", "#86efac"},
      {Json::object(), "● conectado", "#86efac"},
      {Json::array(), "● offline", "#94a3b8"},
      {Json("ok"), "● offline", "#94a3b8"},
  };
  for (const auto& c : cases) {
    const auto v = gui::pill_for_state(c.state, c.rehearsal);
    EXPECT_EQ(v.text, c.text) << c.state.dump();
    EXPECT_EQ(v.colour, c.colour) << c.state.dump();
  }
}

// A limit of the user's own holds the run whatever the cloud says: it shows above the pause and the
// rehearsal; an unreachable cloud still shows as offline.
TEST(StatusPill, LimitInForceShowsAbovePauseAndRehearsal) {
  struct Case {
    Json state;
    bool rehearsal;
    std::optional<LimitKind> limit;
    std::string text, colour;
  };
  // The two cloud states a limit has to cover, with and without a rehearsal.
  const Json paused = {{"paused_reason", "cap_diario"}, {"enabled", true}};
  const Json running = {{"paused_reason", nullptr}, {"enabled", true}};
  // A loss limit takes the red of a pause, while the profit target and the losing streak take the
  // amber of a rehearsal. The row with an array shows that offline beats even a limit, and the
  // last two that without one the earlier rules return.
  const std::vector<Case> cases = {
      {paused, true, LimitKind::loss, "● LIMITE — perda do dia", "#fca5a5"},
      {paused, false, LimitKind::profit, "● LIMITE — meta de lucro do dia", "#fbbf24"},
      {running, true, LimitKind::streak, "● LIMITE — perdas seguidas", "#fbbf24"},
      {running, false, LimitKind::loss, "● LIMITE — perda do dia", "#fca5a5"},
      {{{"enabled", false}}, false, LimitKind::profit, "● LIMITE — meta de lucro do dia", "#fbbf24"},
      {Json::array(), true, LimitKind::loss, "● offline", "#94a3b8"},
      {paused, true, std::nullopt, "● PAUSADO", "#fca5a5"},
      {running, true, std::nullopt, "● ENSAIO", "#fbbf24"},
  };
  for (const auto& c : cases) {
    const auto v = gui::pill_for_state(c.state, c.rehearsal, c.limit);
    EXPECT_EQ(v.text, c.text) << c.state.dump() << " " << c.rehearsal;
    EXPECT_EQ(v.colour, c.colour) << c.state.dump() << " " << c.rehearsal;
  }
}

// limit_change sorts events three ways: `says` with a kind sets the limit, `says` without a kind
// clears it, and `says` false leaves the pill as it was.
TEST(StatusPill, RunEventsSetAndClearTheLimit) {
  auto gate = [](Gate g, bool allows) {
    return RunEvent(GateEvent{"12:00:00", GateVerdict{g, allows, {{"quiet", true}}}});
  };
  struct Case {
    std::string name;
    RunEvent event;
    bool says;
    std::optional<LimitKind> kind;
  };
  // A gate that lets the pair go is no reason to clear the limit; only a lift or a pair actually
  // placed is. Holds by gates outside the three day limits, such as the daily cap or the stake
  // ceiling, say nothing about it either.
  const std::vector<Case> cases = {
      {"loss holds", gate(Gate::loss_limit, false), true, LimitKind::loss},
      {"profit holds", gate(Gate::profit_target, false), true, LimitKind::profit},
      {"streak holds", gate(Gate::losing_streak, false), true, LimitKind::streak},
      {"loss lets the pair go", gate(Gate::loss_limit, true), false, std::nullopt},
      {"another gate holds", gate(Gate::daily_cap, false), false, std::nullopt},
      {"ceiling holds", gate(Gate::max_stake, false), false, std::nullopt},
      {"lifted", LimitLifted{"loss"}, true, std::nullopt},
      {"pair placed", PairProgrammed{}, true, std::nullopt},
      {"pair settled", PairSettled{}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto change = gui::limit_change(c.event);
    EXPECT_EQ(change.says, c.says) << c.name;
    EXPECT_EQ(change.kind, c.kind) << c.name;
  }
}

// An absent member shows as "?" and a null one as EMPTY_MARKER. Numbers keep the form they have in
// the state, so 2.0 stays "2.0" and 1 stays "1".
TEST(StatusPill, InfoLineShowsQuestionMarksForAbsentMembers) {
  EXPECT_EQ(gui::info_line_for_state({{"unit_brl", 2.0}}), "? · unit R$2.0 · cap R$? · ?");
  EXPECT_EQ(gui::info_line_for_state(
                {{"strategy", "S1"}, {"unit_brl", 1}, {"daily_cap_brl", 50.5}, {"house", "VOREDA"}}),
            "S1 · unit R$1 · cap R$50.5 · VOREDA");
  EXPECT_EQ(gui::info_line_for_state({{"strategy", nullptr}, {"unit_brl", 1.5}, {"daily_cap_brl", 0}}),
            EMPTY_MARKER + " · unit R$1.5 · cap R$0 · ?");
}

// The leading blanks and the dot are part of the texts, which stand next to each other in the
// client row. As in the info line, an absent id is "?" and a null one EMPTY_MARKER.
TEST(ClientRow, NameAndIdAsTheRecordHasThem) {
  EXPECT_EQ(gui::client_name_text({{"client_name", "Ana"}, {"client_id", 7}}), " Ana");
  EXPECT_EQ(gui::client_id_text({{"client_name", "Ana"}, {"client_id", 7}}), "  · id 7");
  EXPECT_EQ(gui::client_id_text({{"client_name", "Ana"}}), "  · id ?");
  EXPECT_EQ(gui::client_id_text({{"client_id", nullptr}}), "  · id " + EMPTY_MARKER);
  EXPECT_EQ(gui::client_name_text(Json::object()), " ?");
}

// Runs real windows against the suite's shared simulated cloud. Tests set the cloud's state or
// faults, open() a window with the poll times they need, then wait for the labels or the pane to
// follow.
class StatusWindowTest : public SimSuite {
 protected:
  void SetUp() override {
    // Faults and state outlive a test because the cloud is shared. Only `enabled` and
    // `paused_reason` are put back here; a test that changes the strategy or the unit has to
    // restore them itself.
    sim_->post("/control/fail/clear");
    sim_->post("/control/requests/clear");
    sim_->post("/control/state", {{"enabled", true}, {"paused_reason", nullptr}});
  }
  // The window goes before the capture and the prompts it talks to.
  void TearDown() override { window.reset(); }

  Json cfg() const { return sim_window_config(sim_->cloud_url()); }
  void open(StatusWindow::Options o = quiet_window_options(), Json c = Json()) {
    // The new window is built before the assignment destroys the old one, so a test that opens
    // several calls window.reset() in between; otherwise two would be alive and both tied to the
    // console. A null `c` stands for the default configuration.
    window = std::make_unique<StatusWindow>(c.is_null() ? cfg() : c, o);
  }
  std::string pill() const { return window->status_label->text().toStdString(); }
  std::string info() const { return window->info_label->text().toStdString(); }
  bool pill_is(const std::string& text) const { return pill() == text; }
  std::vector<std::string> pane_lines() const {
    std::vector<std::string> out;
    // One entry for each text block, including the empty one after the last line break, so the
    // pane of n lines gives n + 1 entries.
    for (auto b = window->log->document()->begin(); b.isValid(); b = b.next())
      out.push_back(b.text().toStdString());
    return out;
  }

  // Declared before the window, so it is in place when the window hooks into the console and still
  // there when the window puts the former writer back.
  ConsoleCapture console;
  PromptsScope prompts;
  std::unique_ptr<StatusWindow> window;
};

TEST_F(StatusWindowTest, LooksAsDesigned) {
  open();
  EXPECT_EQ(window->root->windowTitle().toStdString(), app_title());
  EXPECT_EQ(window->root->size(), QSize(640, 420));
  // The texts before any poll has been answered.
  EXPECT_EQ(pill(), "conectando…");
  EXPECT_EQ(info(), "—");
  EXPECT_EQ(window->client_label->text().toStdString(), " Cliente Teste");
  EXPECT_EQ(window->client_id_label->text().toStdString(), "  · id 42");
  EXPECT_TRUE(window->log->isReadOnly());

  std::vector<std::string> footer;
  for (auto* b : {window->diagnostic_button, window->change_key_button, window->quit_button})
    footer.push_back(b->text().toStdString());
  EXPECT_EQ(footer, (std::vector<std::string>{"🩺 Diagnóstico", "🔑 Trocar key", "Sair"}));
  // Compares positions on screen, which the list of texts above cannot show.
  EXPECT_LT(window->diagnostic_button->x(), window->change_key_button->x());
  EXPECT_LT(window->change_key_button->x(), window->quit_button->x());

  const auto bar_entries = window->root->menuBar()->actions();
  ASSERT_EQ(bar_entries.size(), 1);
  QMenu* menu = bar_entries[0]->menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title().toStdString(), "Quorvane");
  std::vector<std::string> entries;
  for (QAction* a : menu->actions()) {
    // Separators are written as "---" so that the grouping of the menu is checked along with its
    // entries.
    entries.push_back(a->isSeparator() ? "---" : a->text().toStdString());
    EXPECT_TRUE(a->shortcut().isEmpty());
  }
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "Sobre o Quorvane Operator", "Buscar atualizações…", "---", "🔑 Trocar key",
                         "⚙️ Configurações…", "🔓 Liberar limites…", "Ensaio (sem apostas)", "---",
                         "Abrir pasta dos registros", "Salvar diagnóstico…", "---", "Sair"}));
  // "Liberar limites…" only while a limit holds the day.
  auto* unlock = window->root->findChild<QAction*>("action_unlock");
  ASSERT_NE(unlock, nullptr);
  EXPECT_FALSE(unlock->isVisible());
}

TEST_F(StatusWindowTest, PillFollowsTheCloudAndKeepsTheInfoLineWhenOffline) {
  auto o = quiet_window_options();
  o.first_poll_ms = 10;
  o.poll_interval_ms = 50;
  // Set before the window opens, so the very first poll already finds the pause.
  sim_->post("/control/state", {{"paused_reason", "cap_diario"}, {"enabled", true}, {"daily_cap_brl", 50}});
  open(o);
  ASSERT_TRUE(wait_until([&] { return pill_is("● PAUSADO"); }));
  EXPECT_TRUE(window->status_label->styleSheet().contains("#fca5a5"));
  EXPECT_EQ(info(), "S1 · unit R$1.0 · cap R$50 · VOREDA");

  // Posting changes only the keys it names: the cap of 50 set above is still in the info line
  // further down.
  sim_->post("/control/state", {{"paused_reason", nullptr}, {"enabled", true}});
  ASSERT_TRUE(wait_until([&] { return pill_is("● OPERANDO"); }));
  EXPECT_TRUE(window->status_label->styleSheet().contains("#c084fc"));

  sim_->post("/control/state", {{"enabled", false}, {"strategy", nullptr}, {"unit_brl", 2.0}});
  ASSERT_TRUE(wait_until([&] { return pill_is("● conectado"); }));
  EXPECT_TRUE(window->status_label->styleSheet().contains("#86efac"));
  EXPECT_EQ(info(), EMPTY_MARKER + " · unit R$2.0 · cap R$50 · VOREDA");
  const std::string last_info = info();

  // The count is large enough for every later poll to fail; SetUp clears the fault for the next
  // test.
  sim_->post("/control/fail", {{"path", "/api/v1/operator/state"}, {"status", 500}, {"count", 100000}});
  ASSERT_TRUE(wait_until([&] { return pill_is("● offline"); }));
  EXPECT_TRUE(window->status_label->styleSheet().contains("#94a3b8"));
  // Going offline changes the pill alone, and the last known figures stay readable.
  EXPECT_EQ(info(), last_info);
  // Each failed poll leaves the request function's line in the pane and on the console.
  ASSERT_TRUE(wait_until([&] { return pane_text(*window).find("  HTTP 500: ") != std::string::npos; }));
  EXPECT_TRUE(console.contains("  HTTP 500: "));
  // Puts back the strategy and the unit, which SetUp does not reset.
  sim_->post("/control/state", {{"enabled", true}, {"strategy", "S1"}, {"unit_brl", 1.0}});
}

// A rehearsal shows as one; the menu stores the choice for the next start, this run unchanged.
TEST_F(StatusWindowTest, RehearsalShowsInThePillAndTheMenuStoresTheChoice) {
  // The menu writes config.json, so the test needs a home of its own.
  HomeScope home;
  auto o = quiet_window_options();
  o.first_poll_ms = 10;
  o.poll_interval_ms = 50;
  Json c = cfg();
  c["dry_run"] = true;
  // The menu changes the stored record, so there has to be one; the check on api_key further down
  // shows that the other keys survive.
  save_config(c);
  open(o, c);
  ASSERT_TRUE(wait_until([&] { return pill_is("● ENSAIO"); }));
  EXPECT_TRUE(window->status_label->styleSheet().contains("#fbbf24"));
  auto* action = window->root->findChild<QAction*>("action_dry_run");
  ASSERT_NE(action, nullptr);
  EXPECT_TRUE(action->isChecked());
  // The tray menu has the same entry, ticked the same.
  QAction* tray_action = nullptr;
  // Found by its text here, among the entries the tray menu really shows.
  for (QAction* a : window->tray()->menu()->actions())
    if (a->text() == QString::fromUtf8("Ensaio (sem apostas)")) tray_action = a;
  ASSERT_NE(tray_action, nullptr);
  EXPECT_TRUE(tray_action->isCheckable());
  EXPECT_TRUE(tray_action->isChecked());

  // Changing the tick from code stores the choice too; the steps below go through trigger(), as a
  // click does.
  action->setChecked(false);
  EXPECT_FALSE(dry_run_from(load_config()));
  EXPECT_EQ(load_config().value("api_key", ""), SimProcess::default_api_key());
  ASSERT_FALSE(prompts->boxes.empty());
  EXPECT_EQ(prompts->boxes.back().title, "Ensaio desligado");
  EXPECT_FALSE(tray_action->isChecked());

  // Either entry stores the choice and ticks the other, with one box each time.
  struct Step {
    QAction* clicked;
    bool on;
    std::string box;
  };
  // Each step flips the state the previous one left, alternating between the two menus, so a tick
  // that failed to follow would store the opposite value at the next step.
  for (const Step& step :
       {Step{tray_action, true, "Ensaio ligado"}, Step{action, false, "Ensaio desligado"},
        Step{action, true, "Ensaio ligado"}, Step{tray_action, false, "Ensaio desligado"}}) {
    SCOPED_TRACE(step.box + (step.clicked == action ? " (app menu)" : " (tray)"));
    const size_t boxes = prompts->boxes.size();
    step.clicked->trigger();
    EXPECT_EQ(dry_run_from(load_config()), step.on);
    EXPECT_EQ(action->isChecked(), step.on);
    EXPECT_EQ(tray_action->isChecked(), step.on);
    // Exactly one more box: ticking the other entry to match must not count as a second choice.
    ASSERT_EQ(prompts->boxes.size(), boxes + 1);
    EXPECT_EQ(prompts->boxes.back().title, step.box);
  }
  // This run stays a rehearsal.
  const auto polls = sim_->get("/control/requests?path=/api/v1/operator/state").size();
  ASSERT_TRUE(wait_until(
      [&] { return sim_->get("/control/requests?path=/api/v1/operator/state").size() > polls + 1; }));
  EXPECT_TRUE(pill_is("● ENSAIO"));
}

// The run's events, from its own threads, set the limit in force; later polls keep it; a lift or a
// pair placed clears it.
TEST_F(StatusWindowTest, LimitFromTheRunHoldsThePillUntilLiftedOrAPairGoesOut) {
  auto o = quiet_window_options();
  o.first_poll_ms = 10;
  o.poll_interval_ms = 50;
  // Notices are swallowed, as only the pill, the tray and the menu matter here.
  o.notify = [](const Notice&) {};
  open(o);
  ASSERT_TRUE(wait_until([&] { return pill_is("● OPERANDO"); }));
  auto* unlock = window->root->findChild<QAction*>("action_unlock");
  ASSERT_NE(unlock, nullptr);
  // Sends the event from a short-lived thread, as a run would. join() means that the listeners
  // have been called, not that the window has changed: that happens on the UI loop, hence the wait
  // after each report.
  auto report = [](RunEvent e) { std::thread([e] { process_event_listeners().on_event(e); }).join(); };

  report(GateEvent{"12:00:00", GateVerdict{Gate::loss_limit, false, {{"kind", "loss"}, {"tripped", true}}}});
  ASSERT_TRUE(wait_until([&] { return pill_is("● LIMITE — perda do dia"); }));
  EXPECT_TRUE(window->status_label->styleSheet().contains("#fca5a5"));
  // The tray icon takes the same colour as the pill.
  EXPECT_EQ(window->tray()->colour(), "#fca5a5");
  EXPECT_TRUE(unlock->isVisible());
  // The cloud goes on saying "enabled", so the limit has to outlast at least one full poll after
  // this point.
  const auto polls = sim_->get("/control/requests?path=/api/v1/operator/state").size();
  ASSERT_TRUE(wait_until(
      [&] { return sim_->get("/control/requests?path=/api/v1/operator/state").size() > polls + 1; }));
  EXPECT_TRUE(pill_is("● LIMITE — perda do dia"));

  report(LimitLifted{"loss"});
  // With the limit gone, the pill falls back to what the cloud says and the menu entry hides
  // again.
  ASSERT_TRUE(wait_until([&] { return pill_is("● OPERANDO"); }));
  EXPECT_FALSE(unlock->isVisible());

  report(
      GateEvent{"12:01:00", GateVerdict{Gate::losing_streak, false, {{"kind", "streak"}, {"quiet", true}}}});
  ASSERT_TRUE(wait_until([&] { return pill_is("● LIMITE — perdas seguidas"); }));
  EXPECT_TRUE(window->status_label->styleSheet().contains("#fbbf24"));
  // The other way out: a pair going out shows that no limit holds any more, without an explicit
  // lift.
  report(PairProgrammed{});
  ASSERT_TRUE(wait_until([&] { return pill_is("● OPERANDO"); }));
}

TEST_F(StatusWindowTest, PollsNeverOverlapAndTheWindowStaysLive) {
  // Only the first state request is slowed, by 1200 ms, and it still ends in a good answer.
  sim_->post("/control/fail",
             {{"path", "/api/v1/operator/state"}, {"status", 0}, {"count", 1}, {"delay_ms", 1200}});
  auto o = quiet_window_options();
  o.first_poll_ms = 10;
  o.poll_interval_ms = 20;
  open(o);
  ASSERT_TRUE(wait_until([&] { return window->poll_in_flight(); }));
  // While the first poll waits, the UI loop runs and no second poll starts.
  int ticks = 0;
  // Ticks every 20 ms for as long as the UI loop runs. A loop blocked by the poll would give next
  // to none in the 1.2 s wait, while a free one gives about 60; asking for more than 10 leaves
  // room for a slow machine.
  QTimer t;
  QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
  t.start(20);
  ASSERT_TRUE(wait_until([&] { return pill_is("● OPERANDO"); }));
  EXPECT_GT(ticks, 10);
  const auto first = sim_->get("/control/requests?path=/api/v1/operator/state");
  ASSERT_GE(first.size(), 1u);
  // Later polls follow one after another.
  ASSERT_TRUE(
      wait_until([&] { return sim_->get("/control/requests?path=/api/v1/operator/state").size() >= 3; }));
  // Read again for the start times. The limit of 1150 ms is a little under the 1200 ms delay to
  // allow for timer error, yet far above the 20 ms poll interval that overlapping polls would
  // show.
  const auto all = sim_->get("/control/requests?path=/api/v1/operator/state");
  // "t" is in milliseconds: the second poll began only after the first one's 1.2 s wait.
  EXPECT_GE(all[1]["t"].get<double>() - all[0]["t"].get<double>(), 1150.0);
}

TEST_F(StatusWindowTest, PaneKeepsTheNewest500Lines) {
  open();
  for (int i = 1; i <= 500; ++i) window->append_log("msg " + std::to_string(i));
  auto lines = pane_lines();
  ASSERT_EQ(lines.size(), 501u);  // the empty position after the last line break counts
  EXPECT_EQ(lines.front(), "msg 1");

  // A hundred lines past the limit push out the hundred oldest, so the pane now starts at "msg
  // 101".
  for (int i = 501; i <= 600; ++i) window->append_log("msg " + std::to_string(i));
  lines = pane_lines();
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(lines.front(), "msg 101");
  EXPECT_EQ(lines[499], "msg 600");
  EXPECT_EQ(lines.back(), "");
  // The view follows the newest line.
  EXPECT_EQ(window->log->verticalScrollBar()->value(), window->log->verticalScrollBar()->maximum());

  // Embedded line breaks count as lines; a leading one adds an empty line.
  window->append_log("\n[engine] nova sessão iniciada pelo dashboard → reset local");
  // With the call above and the one below this makes five new lines: an empty one, the engine's,
  // "a", "b" and an empty one. Five old ones leave, which moves the front from "msg 101" to "msg
  // 106".
  window->append_log("a\nb");
  window->append_log("");
  lines = pane_lines();
  ASSERT_EQ(lines.size(), 501u);
  EXPECT_EQ(lines.front(), "msg 106");
  // Seven entries: the last numbered message, the five new lines and the empty position after the
  // final break.
  const std::vector<std::string> tail(lines.end() - 7, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"msg 600", "",
                                            "[engine] nova sessão iniciada pelo dashboard → reset local", "a",
                                            "b", "", ""}));
}

TEST_F(StatusWindowTest, ConsoleLinesFromAnyThreadReachPaneAndConsole) {
  open();
  // Lines printed outside the UI thread must reach the pane in order, with none lost. The thread
  // is joined before the next print, so the order is fixed.
  std::thread([] {
    for (int i = 0; i < 50; ++i) console_print("[poll] linha " + std::to_string(i));
  }).join();
  console_print("\n[engine] nova sessão iniciada pelo dashboard → reset local");
  // The pane is filled through the UI loop, so the last line is awaited before the rest are read.
  ASSERT_TRUE(wait_until([&] { return pane_text(*window).find("reset local") != std::string::npos; }));
  const auto lines = pane_lines();
  EXPECT_EQ(lines[0], "[poll] linha 0");
  EXPECT_EQ(lines[49], "[poll] linha 49");
  // The leading break makes an empty line in the pane, while the console capture keeps the same
  // print as one entry. That is why it counts 51 and not 52.
  EXPECT_EQ(lines[50], "");
  EXPECT_EQ(lines[51], "[engine] nova sessão iniciada pelo dashboard → reset local");
  // The console got exactly the same lines, once each.
  EXPECT_EQ(console.lines().size(), 51u);
  EXPECT_EQ(console.lines().back(), "\n[engine] nova sessão iniciada pelo dashboard → reset local");

  // Taking the window away restores the previous writer.
  window.reset();
  // Would fail, or reach a window that is gone, if the tee had not been taken off.
  console_print("depois");
  EXPECT_TRUE(console.contains("depois"));
}

TEST_F(StatusWindowTest, BackendEndings) {
  struct Case {
    std::string name;
    // Takes the place of the real run and decides how it ends: by throwing or by returning a
    // RunEnd.
    std::function<RunEnd(const Json&, StopFlagPtr)> backend;
    std::string pane_line;  // empty: no backend error line
    std::string info;       // the info line once the run has ended
  };
  // An exception turns into the pane's "[ERRO BACKEND]" line. A refusal is no such error: the run
  // has printed its own line, and the info line takes the reason from the listeners.
  const std::vector<Case> cases = {
      {"error",
       [](const Json&, StopFlagPtr) -> RunEnd { throw std::runtime_error("houses.json não encontrado"); },
       "[ERRO BACKEND] houses.json não encontrado", "parado: houses.json não encontrado"},
      {"refusal",
       [](const Json&, StopFlagPtr) {
         // As the run refuses: its line, and its reason to the process's listeners.
         console_and_listeners()->on_event(StartRefused{"api_key inválida."});
         return RunEnd::Refused;
       },
       "", "parado: ERRO: api_key inválida."},
  };
  for (const auto& c : cases) {
    // The capture is shared by the cases, so the checks on the console must not see the lines of
    // the one before.
    console.clear();
    auto o = quiet_window_options();
    o.backend = c.backend;
    open(o);
    ASSERT_TRUE(wait_until([&] {
      return pane_text(*window).find(c.pane_line.empty() ? "ERRO:" : c.pane_line) != std::string::npos;
    })) << c.name;
    // Gives a late line time to arrive, since the next check is also about one that must not
    // appear.
    QTest::qWait(50);
    EXPECT_EQ(pane_text(*window).find("[ERRO BACKEND]") != std::string::npos, !c.pane_line.empty()) << c.name;
    // The window writes this line to its pane only, so it never goes through the console.
    EXPECT_FALSE(console.contains("[ERRO BACKEND]")) << c.name;
    // The end of the run neither closes the window nor counts as a request to quit: the user can
    // still read why it stopped.
    EXPECT_TRUE(window->root->isVisible()) << c.name;
    EXPECT_FALSE(window->quit_requested()) << c.name;
    // The pill no longer shows the cloud's state: the run is over, and the line says why.
    ASSERT_TRUE(wait_until([&] { return pill_is("● parado"); })) << c.name;
    EXPECT_EQ(info(), c.info) << c.name;
    window.reset();
  }
}

TEST_F(StatusWindowTest, RealRunRejectedKeyAndUnreachableCloud) {
  TempDir dir;
  // Points the one house at the simulated site, so run_operator has a valid houses file and
  // whatever fails comes from the cloud.
  write_file(dir.file("houses.json"), Json{{"VOREDA", {{"url", sim_->house_url()}}}}.dump());
  auto o = quiet_window_options();
  o.first_poll_ms = 10;
  o.poll_interval_ms = 100;
  // The path is copied into the closure, so the backend does not depend on a local variable of
  // this test.
  o.backend = [houses = dir.file("houses.json")](const Json& c, StopFlagPtr stop) {
    StartupOptions so;
    so.houses_path = houses;
    return run_operator(c, std::move(stop), so);
  };

  // 401: the run's own refusal line, no backend error line; the pill shows the run stopped
  // and each poll adds its failure line.
  Json c = cfg();
  c["api_key"] = "qvo_unknown_0123456789abcdefghijklmn";
  open(o, c);
  ASSERT_TRUE(
      wait_until([&] { return pane_text(*window).find("ERRO: api_key inválida.") != std::string::npos; }));
  ASSERT_TRUE(wait_until([&] { return pill_is("● parado"); }));
  ASSERT_TRUE(wait_until([&] {
    const std::string t = pane_text(*window);
    size_t n = 0;
    // Counts the failure lines in the pane, each search starting one character past the last hit.
    for (size_t at = t.find("  HTTP 401: "); at != std::string::npos; at = t.find("  HTTP 401: ", at + 1))
      ++n;
    return n >= 3;  // the run's first request and at least two polls
  }));
  EXPECT_EQ(pane_text(*window).find("[ERRO BACKEND]"), std::string::npos);
  // The first window must be gone before the second opens, or its polls would go on writing to the
  // same console.
  window.reset();

  // No cloud at all: the run's failure becomes the backend error line.
  c = cfg();
  // A local port with nobody listening, so the connection fails without any HTTP status.
  c["cloud_url"] = "http://127.0.0.1:" + std::to_string(free_port());
  open(o, c);
  ASSERT_TRUE(wait_until([&] { return pane_text(*window).find("[ERRO BACKEND] ") != std::string::npos; }));
  ASSERT_TRUE(wait_until([&] { return pill_is("● parado"); }));
  EXPECT_FALSE(console.contains("[ERRO BACKEND]"));
  // The request function's own line does reach the console, unlike the backend error line, which
  // stays in the pane.
  EXPECT_TRUE(console.contains("  network: "));
  EXPECT_TRUE(window->root->isVisible());
}

// The menu shows the folder of the day files, and writes the file for support where the user
// chose: the settings, the day's file and the rest, never the key.
TEST_F(StatusWindowTest, MenuOpensTheLogFolderAndSavesTheFileForSupportWithoutTheKey) {
  HomeScope home;
  const std::string key = SimProcess::default_api_key();
  save_config(cfg());
  const std::string today = system_clock()->format("%Y-%m-%d");
  std::filesystem::create_directories(log_dir());
  // The key is planted in a day file as well, so hiding it in the settings alone would not pass:
  // the log text has to be masked too.
  write_file(log_dir() + "/" + console_file_name(today), "10:00:00 uma linha com a key " + key + "\n");
  open();

  window->root->findChild<QAction*>("action_log_folder")->trigger();
  EXPECT_EQ(prompts->folders, std::vector<std::string>{log_dir()});

  auto* save = window->root->findChild<QAction*>("action_support_bundle");
  // No path is queued, which the scripted dialog treats as a cancel.
  save->trigger();  // the dialog cancelled: nothing written, nothing said
  ASSERT_EQ(prompts->save_dialogs.size(), 1u);
  EXPECT_TRUE(prompts->boxes.empty());

  const std::string dest = home.path() + "/suporte.tar.gz";
  prompts->save_paths.push_back(dest);
  save->trigger();
  // The file is gathered and written after trigger() returns, so its box is awaited, with a
  // generous limit.
  ASSERT_TRUE(wait_until([&] { return !prompts->boxes.empty(); }, 30));
  EXPECT_EQ(prompts->boxes.back().title, "Diagnóstico salvo") << prompts->boxes.back().text;
  EXPECT_NE(prompts->boxes.back().text.find(dest), std::string::npos);

  const auto files = tar_gz_files(dest);
  std::set<std::string> names;
  for (const auto& [name, text] : files) {
    // Drops the archive's top folder up to the first slash, so that only "registros/" and the
    // plain names are left to compare.
    names.insert(name.substr(name.find('/') + 1));
    // Searched in every file of the archive, not just those named below.
    EXPECT_EQ(text.find(key), std::string::npos) << name;
  }
  for (const std::string& want :
       std::vector<std::string>{"README.txt", "sistema.txt", "config.json", "relatorio.txt",
                                "registros/" + console_file_name(today)})
    EXPECT_TRUE(names.count(want)) << want;
  // "config.json" has 11 characters, so this picks the entry by its ending under any top folder.
  // The masked form must be present: a key simply left out would not tell support which one was in
  // use.
  for (const auto& [name, text] : files)
    if (name.size() > 11 && name.substr(name.size() - 11) == "config.json")
      EXPECT_NE(text.find(masked_key(key)), std::string::npos) << text;
}

// The button, the window's own close and the menu entry must all lead to the same sequence: the
// stop flag at once, the windows a little later.
TEST_F(StatusWindowTest, QuitStopsAtOnceAndClosesEveryWindowShortlyAfter) {
  struct Case {
    std::string name;
    std::function<void(StatusWindow&)> request;
  };
  const std::vector<Case> cases = {
      {"button", [](StatusWindow& w) { w.quit_button->click(); }},
      {"window manager", [](StatusWindow& w) { w.root->close(); }},
      {"menu",
       [](StatusWindow& w) {
         for (QAction* a : w.root->menuBar()->actions()[0]->menu()->actions())
           if (a->text() == "Sair") a->trigger();
       }},
  };
  for (const auto& c : cases) {
    open();
    // A second window, to show that quitting closes more than the main one.
    window->show_about();
    ASSERT_NE(find_window("AboutBox"), nullptr);
    c.request(*window);
    EXPECT_TRUE(window->quit_requested()) << c.name;
    // Set before any window closes, so the run hears of the stop without waiting for the delay.
    EXPECT_TRUE(window->stop_flag->is_set()) << c.name;
    EXPECT_TRUE(window->root->isVisible()) << c.name;  // closed only 200 ms later
    window->quit_app();                                // a second request changes nothing
    ASSERT_TRUE(wait_until([&] { return !window->root->isVisible(); }, 2)) << c.name;
    EXPECT_EQ(find_window("AboutBox"), nullptr) << c.name;
    // Each case needs a fresh window, since a quit cannot be taken back.
    window.reset();
  }
}

}  // namespace
}  // namespace quorvane::test
