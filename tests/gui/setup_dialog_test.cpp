// The first-run setup dialog: what the entries give, proving the key against the cloud,
// what is stored and shown, and the dialog as a window.
#include "setup_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <mutex>

#include "config.h"
#include "gui_test_support.h"
#include "local_http_server.h"
#include "settings.h"
#include "sim_process.h"

namespace quorvane::test {
namespace {

using gui::SetupDialog;

const std::string kShortKey = "api_key parece inválida (muito curta)";
// Sits right on the length limit: these 20 characters pass, and the first 19 of them are refused.
const std::string kTwentyKey = "qvo_twenty_chars_key";  // exactly 20 characters

// Blanks are cut before the length is measured: the 19-character key padded to 24 is still too
// short. A blank URL falls back to the default one, and a trailing slash is kept as typed.
TEST(SetupEntries, KeyAndUrlAsTheRecordKeepsThem) {
  struct Case {
    std::string key, url;
    std::string error, api_key, cloud_url;
  };
  const std::string k20 = kTwentyKey;
  const std::string k19 = kTwentyKey.substr(0, 19);
  const std::vector<Case> cases = {
      {k19, "http://c.test", kShortKey, "", ""},
      {"  " + k19 + " \t ", "http://c.test", kShortKey, "", ""},
      {"", "http://c.test", kShortKey, "", ""},
      {"    ", "http://c.test", kShortKey, "", ""},
      {k20, "http://c.test", "", k20, "http://c.test"},
      {"  " + k20 + "\t\n", " http://c.test  ", "", k20, "http://c.test"},
      {k20, "", "", k20, DEFAULT_CLOUD_URL},
      {k20, "   ", "", k20, DEFAULT_CLOUD_URL},
      {k20, "http://c.test/", "", k20, "http://c.test/"},
  };
  for (const auto& c : cases) {
    auto e = gui::read_setup_entries(QString::fromStdString(c.key), QString::fromStdString(c.url));
    EXPECT_EQ(e.error, c.error) << "[" << c.key << "]";
    // A refused key gives no record worth comparing, so those cases check the error alone.
    if (c.error.empty()) {
      EXPECT_EQ(e.record, (Json{{"api_key", c.api_key}, {"cloud_url", c.cloud_url}})) << "[" << c.key << "]";
    }
  }
}

// One simulated cloud serves the whole suite, while each test has a home, a console capture and
// scripted prompts of its own. The usual path is save(), then a look at the dialog if it was
// refused, or at config.json and the prompts if it went through.
class SetupDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Json tenants = SimProcess::default_tenants();
    // A copy of the first tenant under the 20-character key, so the shortest accepted key can be
    // tried against the cloud as well. Its id is text, "c-20", where the default client's is the
    // number 42.
    Json twenty = tenants["tenants"][0];
    twenty["api_key"] = kTwentyKey;
    twenty["client_name"] = "Vinte";
    twenty["client_id"] = "c-20";
    tenants["tenants"].push_back(twenty);
    SimProcess::Options o;
    o.tenants_json = tenants.dump();
    o.game = false;
    sim_ = new SimProcess(o);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // The request log is shared by the suite, and the exact counts in the tests hold only if it
  // starts empty. Faults set through /control/fail are not cleared here.
  void SetUp() override { sim_->post("/control/requests/clear"); }

  // Fills the entries and saves; waits until the answer has been applied.
  void save(const QPointer<SetupDialog>& d, const std::string& key, const std::string& url) {
    // The dialog comes by QPointer because a successful save destroys it: the pointer then turns
    // null, which ends the wait below just as a finished refusal does. A raw pointer would dangle.
    d->key_entry()->setText(QString::fromStdString(key));
    d->url_entry()->setText(QString::fromStdString(url));
    d->on_save();
    ASSERT_TRUE(wait_until([&] { return !d || !d->saving(); }, 20));
  }
  size_t requests(const std::string& path) const {
    // Counts what reached the cloud on this path since SetUp cleared the log.
    return sim_->get("/control/requests?path=" + path).size();
  }
  std::string error_text(SetupDialog* d) const { return d->error_label()->text().toStdString(); }

  static SimProcess* sim_;
  HomeScope home;
  ConsoleCapture console;
  PromptsScope prompts;
};
SimProcess* SetupDialogTest::sim_ = nullptr;

TEST_F(SetupDialogTest, LooksAsDesigned) {
  QPointer<SetupDialog> d = new SetupDialog();
  d->show();
  EXPECT_EQ(d->windowTitle().toStdString(), app_title() + " — Configuração inicial");
  EXPECT_EQ(d->size(), QSize(480, 330));
  EXPECT_EQ(d->dry_run_box()->text().toStdString(), "Ensaio (sem apostas)");
  // A first start rehearses unless the user unticks it; the button says which.
  EXPECT_TRUE(d->dry_run_box()->isChecked());
  // Equal minimum and maximum mean the window cannot be resized.
  EXPECT_EQ(d->minimumSize(), d->maximumSize());
  EXPECT_EQ(d->key_entry()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d->url_entry()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(d->url_entry()->text().toStdString(), DEFAULT_CLOUD_URL);
  EXPECT_EQ(error_text(d), "");
  EXPECT_EQ(d->save_button()->text().toStdString(), "Salvar e ensaiar (sem apostas)");
  d->dry_run_box()->setChecked(false);
  EXPECT_EQ(d->save_button()->text().toStdString(), "Salvar e apostar de verdade");
  d->dry_run_box()->setChecked(true);
  d->activateWindow();
  // Focus arrives through the event loop after the window is activated, so it is waited for rather
  // than read at once.
  ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() != nullptr; }, 2));
  EXPECT_EQ(QApplication::focusWidget(), d->key_entry());
  std::vector<std::string> texts;
  // The hint is searched for among all the labels, so its place in the layout is free to change
  // but its wording is not.
  for (auto* l : d->findChildren<QLabel*>()) texts.push_back(l->text().toStdString());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Cole sua api_key da cloud pra começar.\nVocê acha em cloud.quorvane.com → Admin."),
            texts.end());
  d->close();
}

TEST_F(SetupDialogTest, ShortKeyIsRefusedWithoutAsking) {
  QPointer<SetupDialog> d = new SetupDialog();
  // The length check comes before the network: the cloud's log stays empty and no config.json
  // appears.
  save(d, kTwentyKey.substr(0, 19), sim_->cloud_url());
  EXPECT_EQ(error_text(d), kShortKey);
  EXPECT_EQ(requests("/api/v1/operator/state"), 0u);
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  d->close();
}

TEST_F(SetupDialogTest, RejectedKeyStoresNothingAndALaterSaveSucceeds) {
  QPointer<SetupDialog> d = new SetupDialog();
  // Long enough to pass the local check, so it is the cloud that turns it down.
  save(d, "qvo_unknown_0123456789abcdefghij", sim_->cloud_url());
  EXPECT_EQ(error_text(d), "falha ao conectar: HTTP Error 401: Unauthorized");
  EXPECT_TRUE(console.contains("  HTTP 401: "));
  EXPECT_EQ(requests("/api/v1/operator/state"), 1u);
  // The key is proved on the state path first, and /me is asked only once that has succeeded.
  EXPECT_EQ(requests("/api/v1/me"), 0u);
  EXPECT_FALSE(std::filesystem::exists(config_path()));
  EXPECT_FALSE(d->result());
  EXPECT_TRUE(prompts->boxes.empty());

  // The fields stay as typed; a good key pasted with blanks then goes through.
  EXPECT_EQ(d->key_entry()->text().toStdString(), "qvo_unknown_0123456789abcdefghij");
  save(d, "  " + kTwentyKey + " ", sim_->cloud_url());
  // The dialog closes and destroys itself only when the record has been stored.
  ASSERT_TRUE(wait_until([&] { return d.isNull(); }));
  const Json stored = Json::parse(read_file(config_path()));
  // Comparing the dumped text rather than the values tells 50.0 from 50. The rehearsal and the
  // 50.0 limit were never typed: they are what a first setup suggests.
  EXPECT_EQ(stored.dump(), (Json{{"api_key", kTwentyKey},
                                 {"cloud_url", sim_->cloud_url()},
                                 {"dry_run", true},
                                 {"daily_loss_limit_brl", 50.0},
                                 {"client_name", "Vinte"},
                                 {"client_id", "c-20"}})
                               .dump());
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].kind, gui::BoxKind::Information);
  EXPECT_EQ(prompts->boxes[0].title, "Cliente identificado");
  EXPECT_EQ(prompts->boxes[0].text, "Conectado como:\n\nVinte\n(id c-20)\n\nTudo certo. Vamos iniciar.");
  const auto me = sim_->get("/control/requests?path=/api/v1/me");
  ASSERT_EQ(me.size(), 1u);
  // The key typed with blanks around it reaches the cloud without them.
  EXPECT_EQ(me[0]["headers"]["x-api-key"], kTwentyKey);
}

// Ticked (a first setup's choice), the record asks every run to rehearse; unticked it says
// nothing of it and the runs bet real money.
TEST_F(SetupDialogTest, RehearsalChoiceIsStored) {
  for (const bool rehearse : {true, false}) {
    // Without this the second pass could read the file the first one left.
    std::filesystem::remove(config_path());
    QPointer<SetupDialog> d = new SetupDialog();
    d->dry_run_box()->setChecked(rehearse);
    save(d, kTwentyKey, sim_->cloud_url());
    ASSERT_TRUE(wait_until([&] { return d.isNull(); }));
    const Json stored = Json::parse(read_file(config_path()));
    // Unticked must leave the key out altogether, not store false; the next line checks that the
    // run reads that absence as real betting.
    EXPECT_EQ(stored.contains("dry_run"), rehearse) << stored.dump();
    EXPECT_EQ(dry_run_from(stored), rehearse);
  }
}

// The loss limit the first setup suggests is the user's to change or clear; a value the run would
// refuse is said before the cloud is asked. A key change shows the record in use and keeps it.
TEST_F(SetupDialogTest, DailyLossLimitOfferedAndTheRecordInUseKept) {
  struct Case {
    std::string name;
    // The record handed to the dialog, an empty object for a first setup.
    Json keep;
    std::string shown_url, shown_loss;
    bool shown_dry_run;
    std::string typed_loss;  // "=": as shown
    Json stored;             // the record's keys besides the key, the URL and the client
  };
  const Json in_use = {{"api_key", "qvo_old_key_0123456789abcdefghijk"},
                       {"cloud_url", "http://old.test"},
                       {"dry_run", true},
                       {"max_stake_brl", 20},
                       {"daily_profit_target_brl", 90},
                       {"daily_loss_limit_brl", 35.5},
                       {"client_name", "Antigo"}};
  Json without_limit = in_use;
  without_limit.erase("daily_loss_limit_brl");
  // An api_key in the kept record decides what is shown. Without one, even if brave_path is there,
  // the dialog suggests 50,00 and the default URL. With one it shows the record's own values, and
  // a missing loss limit stays blank instead of being suggested anew.
  const std::vector<Case> cases = {
      // A first setup offers a rehearsal, ticked in plain view.
      {"suggested",
       Json::object(),
       DEFAULT_CLOUD_URL,
       "50,00",
       true,
       "=",
       {{"dry_run", true}, {"daily_loss_limit_brl", 50.0}}},
      {"changed",
       Json::object(),
       DEFAULT_CLOUD_URL,
       "50,00",
       true,
       "120,50",
       {{"dry_run", true}, {"daily_loss_limit_brl", 120.5}}},
      {"declined", Json::object(), DEFAULT_CLOUD_URL, "50,00", true, "", {{"dry_run", true}}},
      {"record without a key",
       {{"brave_path", "/opt/b"}},
       DEFAULT_CLOUD_URL,
       "50,00",
       true,
       "=",
       {{"brave_path", "/opt/b"}, {"dry_run", true}, {"daily_loss_limit_brl", 50.0}}},
      {"key change",
       in_use,
       "http://old.test",
       "35,50",
       true,
       "=",
       {{"dry_run", true},
        {"max_stake_brl", 20},
        {"daily_profit_target_brl", 90},
        {"daily_loss_limit_brl", 35.5}}},
      {"key change without a limit",
       without_limit,
       "http://old.test",
       "",
       true,
       "=",
       {{"dry_run", true}, {"max_stake_brl", 20}, {"daily_profit_target_brl", 90}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(config_path());
    QPointer<SetupDialog> d = new SetupDialog(nullptr, c.keep);
    EXPECT_EQ(d->url_entry()->text().toStdString(), c.shown_url) << c.name;
    EXPECT_EQ(d->loss_entry()->text().toStdString(), c.shown_loss) << c.name;
    EXPECT_EQ(d->dry_run_box()->isChecked(), c.shown_dry_run) << c.name;
    // "=" leaves the entry alone, which frees the empty string to mean that the user cleared it,
    // as in "declined".
    if (c.typed_loss != "=") d->loss_entry()->setText(QString::fromStdString(c.typed_loss));
    save(d, kTwentyKey, sim_->cloud_url());
    ASSERT_TRUE(wait_until([&] { return d.isNull(); })) << c.name;
    Json stored = Json::parse(read_file(config_path()));
    EXPECT_EQ(stored["api_key"], kTwentyKey) << c.name;
    EXPECT_EQ(stored["cloud_url"], sim_->cloud_url()) << c.name;
    EXPECT_EQ(stored["client_name"], "Vinte") << c.name;
    // These keys are the same in every case or belong to the client, so they are taken out and
    // `stored` lists only what differs. The comparison after it is exact, so a leftover key fails.
    for (const char* k : {"api_key", "cloud_url", "client_name", "client_id"}) stored.erase(k);
    EXPECT_EQ(stored, c.stored) << c.name;
  }

  // The cases above have already asked the cloud, so the refusal is proved by this count not
  // moving rather than by zero.
  const size_t asked = requests("/api/v1/operator/state");
  QPointer<SetupDialog> d = new SetupDialog();
  d->loss_entry()->setText("-10");
  save(d, kTwentyKey, sim_->cloud_url());
  EXPECT_EQ(error_text(d), "config.json: daily_loss_limit_brl inválido (-10.0) → não aposta");
  EXPECT_EQ(requests("/api/v1/operator/state"), asked);
  d->close();
}

TEST_F(SetupDialogTest, ReturnInTheUrlEntrySavesAndASecondSaveWaits) {
  // Holds the first state answer back for 800 ms so that the saving phase can be observed. The
  // save still succeeds in the end: with status 0 the request is only slowed.
  sim_->post("/control/fail",
             {{"path", "/api/v1/operator/state"}, {"status", 0}, {"count", 1}, {"delay_ms", 800}});
  QPointer<SetupDialog> d = new SetupDialog();
  d->show();
  d->key_entry()->setText(QString::fromStdString(SimProcess::default_api_key()));
  d->url_entry()->setText(QString::fromStdString(sim_->cloud_url()));
  d->url_entry()->setFocus();
  QTest::keyClick(d->url_entry(), Qt::Key_Return);
  ASSERT_TRUE(d->saving());
  // While the answer is awaited the key cannot be edited or the button pressed, though on_save()
  // can still be called and Return still be typed, as tried below.
  EXPECT_TRUE(d->key_entry()->isReadOnly());
  EXPECT_FALSE(d->save_button()->isEnabled());
  d->on_save();  // while the first save waits: nothing new starts
  QTest::keyClick(d->key_entry(), Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return d.isNull(); }, 20));
  // One request on each path shows that neither extra attempt was started, nor queued for later.
  EXPECT_EQ(requests("/api/v1/operator/state"), 1u);
  EXPECT_EQ(requests("/api/v1/me"), 1u);
  EXPECT_EQ(prompts->box_titles(), std::vector<std::string>{"Cliente identificado"});
  EXPECT_EQ(prompts->boxes[0].text,
            "Conectado como:\n\nCliente Teste\n(id 42)\n\nTudo certo. Vamos iniciar.");
}

// A cloud whose /me has neither "name" nor "id", answering on any path so that a base URL
// with a trailing slash can be followed.
class BareCloud {
 public:
  BareCloud() {
    // The handler is registered before the server starts, so no request can meet a server without
    // it. The pattern matches every GET path.
    http.server.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Requests are handled away from the test's thread, so the list is filled under the lock;
        // the answer itself needs none.
        std::lock_guard<std::mutex> lk(mu);
        paths.push_back(req.path);
      }
      res.set_content("{}", "application/json");
    });
    http.start();
  }
  LocalHttpServer http;
  std::mutex mu;
  std::vector<std::string> paths;
};

TEST_F(SetupDialogTest, MeWithoutNameOrIdAndATrailingSlash) {
  BareCloud cloud;
  const std::string url = cloud.http.url("/");
  QPointer<SetupDialog> d = new SetupDialog();
  save(d, kTwentyKey, url);
  ASSERT_TRUE(wait_until([&] { return d.isNull(); }));
  // The base URL is joined as it stands, so its trailing slash gives a double one. The order also
  // shows the state being asked before /me.
  EXPECT_EQ(cloud.paths, (std::vector<std::string>{"//api/v1/operator/state", "//api/v1/me"}));
  // The exact file: two-space indent, keys in the order they were added, the limit as 50.0. A
  // missing name is stored as "?" and a missing id as null, which the box below shows with
  // EMPTY_MARKER.
  EXPECT_EQ(read_file(config_path()),
            "{\n  \"api_key\": \"" + kTwentyKey + "\",\n  \"cloud_url\": \"" + url +
                "\",\n  \"dry_run\": true,\n  \"daily_loss_limit_brl\": 50.0,\n  \"client_name\": \"?\",\n  "
                "\"client_id\": null\n}");
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].text,
            "Conectado como:\n\n?\n(id " + EMPTY_MARKER + ")\n\nTudo certo. Vamos iniciar.");
}

TEST_F(SetupDialogTest, StoringFailsAndTheDialogStaysOpen) {
  // The configuration directory's name is taken by a file.
  write_file(config_dir(), "not a directory");
  QPointer<SetupDialog> d = new SetupDialog();
  // The key is a good one, so the cloud step passes and only writing the file can fail.
  save(d, SimProcess::default_api_key(), sim_->cloud_url());
  ASSERT_FALSE(d.isNull());
  // Only the start is fixed, since the reason after the colon comes from the failed write.
  EXPECT_EQ(error_text(d).rfind("falha ao salvar config: ", 0), 0u) << error_text(d);
  EXPECT_FALSE(d->result());
  // The "Cliente identificado" box comes after storing, so a failed write must not show it.
  EXPECT_TRUE(prompts->boxes.empty());
  d->close();
}

TEST_F(SetupDialogTest, FirstRunDialogReturnsTheRecordOrNothing) {
  // Closed through the window manager after a failed save: nothing, nothing written.
  soon([&] {
    // first_run_dialog() does not return until its dialog is gone, so these steps are queued
    // beforehand and run inside its event loop.
    auto* d = find_window<SetupDialog>("SetupDialog");
    ASSERT_NE(d, nullptr);
    d->key_entry()->setText("short");
    d->on_save();
    EXPECT_EQ(error_text(d), kShortKey);
    // Closing is what lets the blocked call return, with an empty result.
    d->close();
  });
  EXPECT_FALSE(gui::first_run_dialog());
  EXPECT_FALSE(std::filesystem::exists(config_path()));

  soon([&] {
    auto* d = find_window<SetupDialog>("SetupDialog");
    ASSERT_NE(d, nullptr);
    d->key_entry()->setText(QString::fromStdString(SimProcess::default_api_key()));
    d->url_entry()->setText(QString::fromStdString(sim_->cloud_url()));
    // No close() this time: a successful save ends the dialog, and with it the call below.
    d->on_save();
  });
  const auto record = gui::first_run_dialog();
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["client_name"], "Cliente Teste");
  EXPECT_EQ((*record)["client_id"], 42);
  // The caller gets the same record that was written, so it need not read the file again.
  EXPECT_EQ(Json::parse(read_file(config_path())), *record);
}

}  // namespace
}  // namespace quorvane::test
