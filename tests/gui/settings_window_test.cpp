// The settings window: what the entries store (checked by the run's own rules, every other key
// kept), a refused value that leaves config.json as it was, and "Liberar…" lifting the limits that
// stopped the day in the journal.
#include "settings_window.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "clock.h"
#include "config.h"
#include "day_limits.h"
#include "gui_test_support.h"
#include "journal.h"
#include "journal_limits.h"

namespace quorvane::test {
namespace {

using gui::SettingsFields;
using gui::SettingsWindow;

// Each case edits one entry, and the whole resulting record is compared with `base` plus that
// case's changes, so a key that settings_record drops or invents fails as surely as a wrong value.
TEST(SettingsRecord, EntriesAsTheRecordStoresThemOrTheRunsLine) {
  // The profit target and dry_run here must equal the two given in `with` below, or the
  // "untouched" case would see a change nobody typed.
  const Json base = {{"api_key", "qvo_key_0123456789abcdefghij"},
                     {"cloud_url", "http://c.test"},
                     {"brave_user_data_dir", "/tmp/p"},
                     {"daily_profit_target_brl", 80.0},
                     {"dry_run", true}};
  struct Case {
    std::string name;
    SettingsFields fields;
    Json changes;  // keys set (null: removed) on `base`
    // Empty when the value is accepted, otherwise the exact line the run would print.
    std::string problem;
  };
  auto with = [](std::function<void(SettingsFields&)> fn) {
    SettingsFields f = gui::settings_fields_of(
        Json{{"daily_profit_target_brl", 80.0}, {"dry_run", true}});  // the entries as the window opens
    fn(f);
    return f;
  };
  // A dot before a comma groups thousands, so " R$ 1.234,50 " gives 1234.5, while the lone dot in
  // "12.5" is a decimal point. A refused value still lands in the record, as a number if it reads
  // as one (-5.0, 2.5) and as the typed text if not ("cinquenta"). Zero is accepted for the losing
  // streak but refused as the stake ceiling.
  const std::vector<Case> cases = {
      {"untouched", with([](auto&) {}), Json::object(), ""},
      {"decimal comma", with([](auto& f) { f.loss = "50,00"; }), {{"daily_loss_limit_brl", 50.0}}, ""},
      {"thousands and R$",
       with([](auto& f) { f.loss = " R$ 1.234,50 "; }),
       {{"daily_loss_limit_brl", 1234.5}},
       ""},
      {"decimal point", with([](auto& f) { f.max_stake = "12.5"; }), {{"max_stake_brl", 12.5}}, ""},
      {"blank removes", with([](auto& f) { f.profit = "  "; }), {{"daily_profit_target_brl", nullptr}}, ""},
      {"zero is off", with([](auto& f) { f.streak = "0"; }), {{"max_losing_pairs_in_row", 0}}, ""},
      {"streak", with([](auto& f) { f.streak = " 3 "; }), {{"max_losing_pairs_in_row", 3}}, ""},
      {"rehearsal off", with([](auto& f) { f.dry_run = false; }), {{"dry_run", false}}, ""},
      {"brave",
       with([](auto& f) { f.brave_path = " /opt/brave/brave "; }),
       {{"brave_path", "/opt/brave/brave"}},
       ""},
      {"words",
       with([](auto& f) { f.loss = "cinquenta"; }),
       {{"daily_loss_limit_brl", "cinquenta"}},
       "config.json: daily_loss_limit_brl inválido (\"cinquenta\") → não aposta"},
      {"negative",
       with([](auto& f) { f.profit = "-5"; }),
       {{"daily_profit_target_brl", -5.0}},
       "config.json: daily_profit_target_brl inválido (-5.0) → não aposta"},
      {"half a pair",
       with([](auto& f) { f.streak = "2,5"; }),
       {{"max_losing_pairs_in_row", 2.5}},
       "config.json: max_losing_pairs_in_row inválido (2.5) → não aposta"},
      {"zero ceiling",
       with([](auto& f) { f.max_stake = "0"; }),
       {{"max_stake_brl", 0.0}},
       "config.json: max_stake_brl inválido (0.0) → não aposta"},
  };
  for (const auto& c : cases) {
    const auto r = gui::settings_record(base, c.fields);
    // Null in `changes` means the key must be gone, as when a blank profit entry removes the 80.0
    // in `base`. A case therefore cannot ask for a stored null.
    Json expected = base;
    for (const auto& [k, v] : c.changes.items()) {
      if (v.is_null())
        expected.erase(k);
      else
        expected[k] = v;
    }
    EXPECT_EQ(r.record, expected) << c.name << ": " << r.record.dump();
    EXPECT_EQ(r.problem, c.problem) << c.name;
  }
}

// The way back from record to entries: money gets a decimal comma and two decimals with no
// thousands dot, so 25 shows as "25,00" and 1234.5 as "1234,50", while the streak stays a plain
// whole number.
TEST(SettingsRecord, RecordShownInTheEntries) {
  const auto f = gui::settings_fields_of({{"max_stake_brl", 25},
                                          {"brave_path", "/b"},
                                          {"daily_loss_limit_brl", 1234.5},
                                          {"daily_profit_target_brl", 0},
                                          {"max_losing_pairs_in_row", 4}});
  EXPECT_EQ(f.max_stake.toStdString(), "25,00");
  EXPECT_EQ(f.brave_path.toStdString(), "/b");
  EXPECT_EQ(f.loss.toStdString(), "1234,50");
  // A stored zero target shows as an empty entry, not as "0,00".
  EXPECT_EQ(f.profit.toStdString(), "");
  EXPECT_EQ(f.streak.toStdString(), "4");
  // The record above has no dry_run key, and absence reads as unticked.
  EXPECT_FALSE(f.dry_run);
  // A value the run refuses is shown as it is, to be corrected.
  EXPECT_EQ(gui::settings_fields_of({{"daily_loss_limit_brl", "50 reais"}}).loss.toStdString(), "50 reais");
}

// Every test gets its own record on disk and a window made on demand by open(). The window's
// effects are read back through config.json, the journal, the scripted prompts and `saved`.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record = {{"api_key", "qvo_key_0123456789abcdefghij"},
              {"cloud_url", "http://c.test"},
              {"client_name", "Ana"},
              {"client_id", 7},
              {"daily_loss_limit_brl", 30}};
    // This has to happen before open(), which passes the window no record: the values it shows
    // come from this file.
    save_config(record);
  }
  void TearDown() override {
    // The pointer is null if the test opened no window or the window has already been destroyed,
    // hence the check.
    if (window) window->close();
  }
  void open(bool rehearsal = false) {
    SettingsWindow::Options o;
    o.rehearsal = rehearsal;
    // The callback writes into the fixture, so the window must be done with saving before the
    // fixture goes; TearDown closes it.
    o.on_saved = [this](const Json& r) { saved.push_back(r); };
    window = new SettingsWindow(nullptr, o);
    window->show();
  }
  std::string message() const { return window->message_label()->text().toStdString(); }
  // Asks to lift the limits and waits until the window is done.
  void unlock() {
    window->offer_unlock();
    // A failed ASSERT leaves only this helper, and the calling test goes on. The wait is needed
    // because offer_unlock() may return before the journal has been read or written.
    ASSERT_TRUE(wait_until([&] { return !window->unlock_busy(); }));
  }
  std::vector<LimitMarkRow> marks(bool rehearsal) const {
    // The journal is read afresh on each call, for today's date and for one kind of run only, so
    // real and rehearsal marks can be checked apart.
    return read_day_money(journal_path(), rehearsal, clock_day(*system_clock())).marks;
  }

  HomeScope home;
  PromptsScope prompts;
  Json record;
  QPointer<SettingsWindow> window;
  std::vector<Json> saved;
};

TEST_F(SettingsWindowTest, RefusedValueKeepsTheFileAndGoodValuesKeepEveryOtherKey) {
  open();
  EXPECT_EQ(window->loss_entry()->text().toStdString(), "30,00");
  // The raw text is kept rather than the parsed record, so even a rewrite with the same values in
  // another layout would be noticed.
  const std::string before = read_file(config_path());

  window->loss_entry()->setText("trinta");
  EXPECT_FALSE(window->save());
  EXPECT_EQ(message(), "config.json: daily_loss_limit_brl inválido (\"trinta\") → não aposta");
  EXPECT_EQ(read_file(config_path()), before);
  EXPECT_TRUE(saved.empty());

  window->loss_entry()->setText("50,00");
  window->profit_entry()->setText("120");
  window->streak_entry()->setText("4");
  window->max_stake_entry()->setText("20,00");
  ASSERT_TRUE(window->save()) << message();
  // Starting from SetUp's record makes the comparison cover the keys without a typed value here,
  // such as client_name and client_id.
  Json expected = record;
  expected["daily_loss_limit_brl"] = 50.0;
  expected["max_stake_brl"] = 20.0;
  expected["daily_profit_target_brl"] = 120.0;
  expected["max_losing_pairs_in_row"] = 4;
  EXPECT_EQ(load_config(), expected);
  // One call in all: the refused save added none, and the accepted one hands over the record just
  // as it was stored.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], expected);
  // No run in this process: the limits wait for one; the ceiling for the next start.
  EXPECT_EQ(
      message(),
      "Salvo. Os limites do dia valem quando o operator iniciar. Teto por aposta, Brave e Ensaio mudam na "
      "próxima vez que o app abrir.");

  // Cleared entries switch their limits off.
  window->loss_entry()->clear();
  // Blanks alone count as cleared, like the truly empty loss entry above.
  window->streak_entry()->setText(" ");
  ASSERT_TRUE(window->save()) << message();
  const Json now = load_config();
  EXPECT_FALSE(now.contains("daily_loss_limit_brl")) << now.dump();
  EXPECT_FALSE(now.contains("max_losing_pairs_in_row")) << now.dump();
  EXPECT_EQ(now["api_key"], record["api_key"]);
  // Only day limits changed in this second save, so the sentence about the ceiling, Brave and the
  // rehearsal is left out.
  EXPECT_EQ(message(), "Salvo. Os limites do dia valem quando o operator iniciar.");
}

// A loss limit stopped the day (its mark in the journal): "Liberar…" tells the day's figures and
// the limit in force, and on yes leaves a lift in the journal; no leaves nothing, and with nothing
// in force it says so.
TEST_F(SettingsWindowTest, UnlockLiftsTheLimitThatStoppedTheDay) {
  {
    // The journal is used in its own scope and flushed, so both marks are on disk before the
    // window looks for them.
    auto journal = Journal::open(journal_path());
    ASSERT_TRUE(journal);
    journal->limit_mark("loss", "tripped", 30, "", false);
    journal->limit_mark("loss", "tripped", 30, "", true);  // the rehearsal's own, left alone
    ASSERT_TRUE(journal->flush_for(10));
  }
  open();

  // One scripted "no" for the first unlock. The second finds no answer queued and goes through as
  // a yes.
  prompts->answers = {false};
  unlock();
  ASSERT_EQ(prompts->questions.size(), 1u);
  EXPECT_EQ(prompts->questions[0].title, "Liberar limites");
  // The day's figures stand elsewhere in the same text, so only the part listing the limits in
  // force is looked for.
  EXPECT_NE(prompts->questions[0].text.find("Em vigor:\n• perda do dia (R$ 30,00)"), std::string::npos)
      << prompts->questions[0].text;
  EXPECT_EQ(marks(false).back().action, "tripped");
  EXPECT_TRUE(prompts->boxes.empty());

  unlock();
  ASSERT_EQ(prompts->questions.size(), 2u);
  ASSERT_EQ(prompts->box_titles(), std::vector<std::string>{"Limites liberados"});
  // rfind with position 0 equals 0 only if the text starts with the phrase; what follows depends
  // on the day.
  EXPECT_EQ(
      prompts->boxes[0].text.rfind("liberado: perda do dia (limite R$ 30,00; desligado até o fim do dia ", 0),
      0u)
      << prompts->boxes[0].text;
  EXPECT_EQ(marks(false).back().action, "lifted");
  // The lift carries the limit it switched off, 30, and the rehearsal's own mark below stays the
  // last of its kind.
  EXPECT_EQ(marks(false).back().value, 30);
  EXPECT_EQ(marks(true).back().action, "tripped");

  // With the limit lifted nothing is in force, so no third question is asked and a plain box
  // answers instead.
  unlock();
  EXPECT_EQ(prompts->questions.size(), 2u);
  ASSERT_EQ(prompts->boxes.size(), 2u);
  EXPECT_EQ(prompts->boxes[1].title, "Nada a liberar");
}

// The status window's menu opens one settings window; a rehearsal chosen there ticks the menu's
// entry.
TEST_F(SettingsWindowTest, OpensFromTheMenuAndTheMenuFollowsASave) {
  gui::StatusWindow status(record, quiet_window_options());
  auto* action = status.root->findChild<QAction*>("action_settings");
  ASSERT_NE(action, nullptr);
  action->trigger();
  auto* w = find_window<SettingsWindow>("SettingsWindow");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), status.root);
  status.show_settings();  // the open one is raised, no second one
  int open = 0;
  // The list of top-level widgets also holds hidden ones, so visibility is checked along with the
  // name.
  for (QWidget* t : QApplication::topLevelWidgets())
    open += t->objectName() == "SettingsWindow" && t->isVisible();
  EXPECT_EQ(open, 1);

  w->dry_run_box()->setChecked(true);
  ASSERT_TRUE(w->save());
  EXPECT_TRUE(dry_run_from(load_config()));
  // Both menu entries must follow the save at once, without the status window being reopened.
  EXPECT_TRUE(status.root->findChild<QAction*>("action_dry_run")->isChecked());
  EXPECT_TRUE(status.root->findChild<QAction*>("tray_action_dry_run")->isChecked());
  w->close();
}

}  // namespace
}  // namespace quorvane::test
