// The key change: the question, the stored configuration kept (a cancelled dialog leaves it as it
// was), the setup dialog as a child of the live status window, and the quit that ends it.
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "config.h"
#include "console_log.h"
#include "gui_test_support.h"
#include "setup_dialog.h"
#include "sim_process.h"
#include "sim_suite.h"
#include "status_window.h"

namespace quorvane::test {
namespace {

using gui::SetupDialog;
using gui::StatusWindow;
namespace fs = std::filesystem;

class KeyChangeTest : public SimSuite {
 protected:
  void SetUp() override {
    old_record = Json{{"api_key", "qvo_old_key_0123456789abcdefghijk"},
                      {"cloud_url", sim_->cloud_url()},
                      {"client_name", "Antigo"},
                      {"client_id", 1},
                      {"version_url", "http://127.0.0.1:1/v.json"}};
    window = std::make_unique<StatusWindow>(old_record, quiet_window_options());
  }
  void TearDown() override { window.reset(); }

  void store_old_record() { save_config(old_record); }
  SetupDialog* dialog() const { return find_window<SetupDialog>("SetupDialog"); }

  HomeScope home;
  ConsoleCapture console;
  PromptsScope prompts;
  Json old_record;
  std::unique_ptr<StatusWindow> window;
};

TEST_F(KeyChangeTest, AnsweringNoChangesNothing) {
  store_old_record();
  prompts->answers = {false};
  window->change_key();
  ASSERT_EQ(prompts->questions.size(), 1u);
  EXPECT_EQ(prompts->questions[0].title, "Trocar API key");
  EXPECT_EQ(
      prompts->questions[0].text,
      "Vai abrir o assistente de configuração pra inserir uma key nova.\n\nO operator vai parar de operar "
      "enquanto você confirma a nova key. Depois de salvar, o app fecha e você abre de novo (uma vez "
      "só).\n\nContinuar?");
  EXPECT_TRUE(fs::exists(config_path()));
  EXPECT_FALSE(window->stop_flag->is_set());
  EXPECT_TRUE(prompts->boxes.empty());
  EXPECT_EQ(dialog(), nullptr);
}

TEST_F(KeyChangeTest, CancelledSetupStopsTheRunKeepsTheFileAndQuits) {
  // A rehearsing user with a ceiling: cancelling must not turn the next start into real betting.
  old_record["dry_run"] = true;
  old_record["max_stake_brl"] = 12.5;
  store_old_record();
  const std::string before = read_file(config_path());
  bool stopped_while_dialog_open = false;
  bool dialog_is_child = false;
  soon([&] {
    ASSERT_TRUE(wait_until([&] { return dialog() != nullptr; }, 5));
    stopped_while_dialog_open = window->stop_flag->is_set();
    dialog_is_child = dialog()->parentWidget() == window->root;
    dialog()->close();
  });
  window->change_key();
  EXPECT_TRUE(stopped_while_dialog_open);
  EXPECT_TRUE(dialog_is_child);
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].kind, gui::BoxKind::Warning);
  EXPECT_EQ(prompts->boxes[0].title, "Cancelado");
  EXPECT_EQ(prompts->boxes[0].text,
            "Você cancelou. A configuração continua como estava; abra o app de novo para voltar a operar.");
  EXPECT_TRUE(window->quit_requested());
  EXPECT_EQ(read_file(config_path()), before);
  EXPECT_TRUE(wait_until([&] { return !window->root->isVisible(); }, 2));
}

TEST_F(KeyChangeTest, NewKeySavedWhileTheWindowStaysLive) {
  old_record["daily_loss_limit_brl"] = 40;
  old_record["max_losing_pairs_in_row"] = 3;
  old_record["dry_run"] = true;
  old_record["max_stake_brl"] = 12.5;
  store_old_record();
  bool pane_live = false;
  soon([&] {
    ASSERT_TRUE(wait_until([&] { return dialog() != nullptr; }, 5));
    // The old file stays while the dialog is open; its values fill the entries.
    EXPECT_TRUE(fs::exists(config_path()));
    EXPECT_EQ(dialog()->url_entry()->text().toStdString(), sim_->cloud_url());
    EXPECT_EQ(dialog()->loss_entry()->text().toStdString(), "40,00");
    // The status window keeps taking console lines while the dialog is open; a rejected
    // key's failure line reaches its pane too.
    dialog()->key_entry()->setText("qvo_unknown_0123456789abcdefghij");
    dialog()->url_entry()->setText(QString::fromStdString(sim_->cloud_url()));
    dialog()->on_save();
    ASSERT_TRUE(wait_until([&] { return !dialog()->saving(); }, 20));
    pane_live = wait_until([&] { return pane_text(*window).find("  HTTP 401: ") != std::string::npos; }, 5);
    dialog()->key_entry()->setText(QString::fromStdString(SimProcess::default_api_key()));
    dialog()->on_save();
  });
  window->change_key();
  EXPECT_TRUE(pane_live);
  EXPECT_EQ(prompts->box_titles(), (std::vector<std::string>{"Cliente identificado", "Key trocada"}));
  EXPECT_EQ(prompts->boxes[1].kind, gui::BoxKind::Information);
  EXPECT_EQ(prompts->boxes[1].text,
            "Nova key salva.\n\nO app vai fechar agora. Abra de novo pra começar a operar com a key nova.");
  EXPECT_TRUE(window->quit_requested());
  // Everything else the user had set stays.
  const Json stored = Json::parse(read_file(config_path()));
  EXPECT_EQ(stored["api_key"], SimProcess::default_api_key());
  EXPECT_EQ(stored["version_url"], old_record["version_url"]);
  EXPECT_EQ(stored["daily_loss_limit_brl"], 40.0);
  EXPECT_EQ(stored["max_losing_pairs_in_row"], 3);
  EXPECT_EQ(stored["dry_run"], true);
  EXPECT_EQ(stored["max_stake_brl"], 12.5);
}

TEST_F(KeyChangeTest, QuittingFromTheStatusWindowWhileTheDialogIsOpen) {
  soon([&] {
    ASSERT_TRUE(wait_until([&] { return dialog() != nullptr; }, 5));
    window->quit_button->click();  // no input grab: the status window's buttons respond
  });
  window->change_key();
  EXPECT_TRUE(window->quit_requested());
  EXPECT_TRUE(prompts->boxes.empty());  // no "Cancelado" after the user asked to quit
  EXPECT_TRUE(wait_until([&] { return !window->root->isVisible() && dialog() == nullptr; }, 2));
}

}  // namespace
}  // namespace quorvane::test
