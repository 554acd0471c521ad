// The version manifest, the interactive update check with its download hand-off, the
// silent notice at start and the About box, against a manifest served on 127.0.0.1.
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "about_box.h"
#include "gui_test_support.h"
#include "local_http_server.h"
#include "settings.h"
#include "version_check.h"

namespace quorvane::test {
namespace {

using gui::BoxKind;
using gui::version_tuple;

// Pins the ordering that decides whether an update is offered. As text, "1.1.10" sorts before
// "1.1.4"; as integers, 10 beats 4 in the third place.
TEST(VersionTuple, ComparesIntegersNotText) {
  struct Case {
    Json latest;
    const char* relation;  // relation of `latest` to "1.1.4": "newer", "same", "older"
  };
  const std::vector<Case> cases = {
      {"1.1.10", "newer"}, {"1.2", "newer"},  {"1.1.4.0", "newer"}, {"2.0.0", "newer"},
      {"1.1.4", "same"},   {"1.1", "older"},  {"1.1.3", "older"},   {"1.2.0-rc1", "older"},
      {Json(2), "older"},  {Json(), "older"}, {"", "older"},        {"1..4", "older"},
      {"1.1.", "older"},   {" 1.2", "older"}, {"v1.2", "older"},    {"0.0.0", "older"},
  };
  const auto current = version_tuple(Json("1.1.4"));
  for (const auto& c : cases) {
    const auto v = version_tuple(c.latest);
    const std::string got = v > current ? "newer" : v == current ? "same" : "older";
    // The left side is a std::string, so this compares characters rather than the address held in
    // the relation pointer.
    EXPECT_EQ(got, c.relation) << c.latest.dump();
  }
  // Unreadable versions count as 0.0.0.
  EXPECT_EQ(version_tuple(Json("1.2.0-rc1")), (gui::VersionValue{0, 0, 0}));
  // A JSON number is not read as a version, even though it prints as 1.2; the manifest has to
  // carry a string.
  EXPECT_EQ(version_tuple(Json(1.2)), (gui::VersionValue{0, 0, 0}));
}

TEST(DownloadAddress, OnlyHttpsInstallerAddressesAreOpened) {
  const std::string fallback = "https://example.test/operator-version.json";
  struct Case {
    Json manifest;
    std::string opened;
  };
  // An accepted address comes back exactly as written, so the uppercase scheme survives. Plain
  // http, other schemes, a bare path, a non-string value and an https prefix with no host after it
  // yield the fallback instead.
  const std::vector<Case> cases = {
      {{{"dmg_url", "https://dl.example.test/Quorvane.dmg"}}, "https://dl.example.test/Quorvane.dmg"},
      {{{"dmg_url", "HTTPS://dl.example.test/Q.dmg"}}, "HTTPS://dl.example.test/Q.dmg"},
      {{{"latest", "9.9.9"}}, fallback},
      {{{"dmg_url", nullptr}}, fallback},
      {{{"dmg_url", ""}}, fallback},
      {{{"dmg_url", 42}}, fallback},
      {{{"dmg_url", "http://dl.example.test/Q.dmg"}}, fallback},
      {{{"dmg_url", "file:///Applications/Calculator.app"}}, fallback},
      {{{"dmg_url", "javascript:alert(1)"}}, fallback},
      {{{"dmg_url", "/tmp/evil.dmg"}}, fallback},
      {{{"dmg_url", "https://"}}, fallback},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gui::download_address(c.manifest, fallback, "dmg_url"), c.opened) << c.manifest.dump();
  // Each system opens its own installer, never the other's.
  const Json both{{"dmg_url", "https://dl.example.test/Q.dmg"}, {"deb_url", "https://dl.example.test/q.deb"}};
  EXPECT_EQ(gui::download_address(both, fallback, "deb_url"), "https://dl.example.test/q.deb");
  // A manifest that offers just the other system's installer counts as having none, so the
  // fallback page is used.
  EXPECT_EQ(gui::download_address(Json{{"dmg_url", "https://dl.example.test/Q.dmg"}}, fallback, "deb_url"),
            fallback);
}

TEST(VersionUrl, ConfigurationMayPointElsewhere) {
  EXPECT_EQ(gui::version_url_from(Json::object()), VERSION_URL);
  EXPECT_EQ(gui::version_url_from(Json{{"version_url", ""}}), VERSION_URL);
  // A configured address is taken as it stands, including plain http. The window tests below
  // depend on that, because their manifest is served locally without TLS.
  EXPECT_EQ(gui::version_url_from(Json{{"version_url", "http://127.0.0.1:1/v.json"}}),
            "http://127.0.0.1:1/v.json");
}

// A manifest server whose reply each test sets.
class ManifestServer {
 public:
  // Routes are registered and the server started in the constructor body, after the reply fields
  // have their defaults, so the first request already finds a valid reply.
  ManifestServer() {
    http.server.Get("/operator-version.json", [this](const httplib::Request&, httplib::Response& res) {
      // Counted on arrival, before any delay, so a request that is still waiting is already
      // visible to the test. Atomic because the handler runs on a server thread while the test
      // reads it.
      ++requests;
      std::string body, type;
      int status, delay;
      {
        // The reply is copied under the lock and the sleep comes after the lock is released;
        // otherwise a delayed reply would block set() for the whole delay.
        std::lock_guard<std::mutex> lk(mu_);
        body = body_;
        status = status_;
        delay = delay_ms_;
        type = type_;
      }
      if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      res.status = status;
      res.set_content(body, type);
    });
    // The window under test uses this server as its cloud address too. This route answers with an
    // empty object and leaves the request counter alone, so the counter measures manifest fetches.
    http.server.Get("/api/v1/operator/state", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    http.start();
  }
  // Replaces the whole reply: an omitted argument returns to its default, so a status or delay
  // from an earlier call does not carry over. A request whose handler has already copied its reply
  // is unaffected.
  void set(const std::string& body, int status = 200, int delay_ms = 0,
           const std::string& type = "application/json") {
    std::lock_guard<std::mutex> lk(mu_);
    body_ = body;
    status_ = status;
    delay_ms_ = delay_ms;
    type_ = type;
  }
  std::string url() const { return http.url("/operator-version.json"); }
  std::string base() const { return http.url(""); }

  LocalHttpServer http;
  std::atomic<int> requests{0};

 private:
  std::mutex mu_;
  std::string body_ = "{}";
  std::string type_ = "application/json";
  int status_ = 200;
  int delay_ms_ = 0;
};

TEST(FetchLatestVersion, NothingUnlessANonEmptyObjectArrives) {
  ManifestServer m;
  struct Case {
    std::string body;
    int status;
    bool got;
  };
  // A good body with a 404 or 500 status is still rejected, and so is valid JSON that is an array
  // or a string. The last case carries a raw 0xFF byte, which is not valid UTF-8.
  const std::vector<Case> cases = {
      {R"({"latest": "1.2.0"})", 200, true},
      {R"({"latest": "1.2.0"})", 404, false},
      {R"({"latest": "1.2.0"})", 500, false},
      {"{}", 200, false},
      {"[1, 2]", 200, false},
      {"\"1.2.0\"", 200, false},
      {"<html>nope</html>", 200, false},
      {std::string("{\"latest\": \"1.2\xff\"}"), 200, false},
  };
  for (const auto& c : cases) {
    m.set(c.body, c.status);
    auto got = gui::fetch_latest_version(m.url());
    EXPECT_EQ(got.has_value(), c.got) << c.body << " " << c.status;
  }
  // Here the connection itself is meant to fail, on a port expected to have no listener; that
  // gives the same empty result as a bad reply.
  EXPECT_FALSE(gui::fetch_latest_version("http://127.0.0.1:" + std::to_string(free_port()) + "/v.json"));
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Opened on request rather than in the fixture's setup, so a test can set the manifest or change
  // the options first.
  void open_window(gui::StatusWindow::Options o = quiet_window_options()) {
    Json cfg{{"api_key", "qvo_test_0123456789abcdefghijklmnop"},
             {"cloud_url", manifest.base()},
             {"client_name", "Cliente Teste"},
             {"client_id", 42},
             {"version_url", manifest.url()}};
    window = std::make_unique<gui::StatusWindow>(cfg, o);
  }
  // Destroys the window while the server, prompts and console capture it may still use are alive.
  void TearDown() override { window.reset(); }

  // Runs the interactive check and waits until it has finished.
  void check() {
    window->check_for_updates();
    ASSERT_TRUE(wait_until([&] { return !window->update_check_in_flight(); }));
  }

  ConsoleCapture console;
  PromptsScope prompts;
  ManifestServer manifest;
  std::unique_ptr<gui::StatusWindow> window;
};

TEST_F(UpdateCheckTest, UpToDateOrUnreadableLatestSaysAtualizado) {
  open_window();
  // Covers an equal version, an unreadable one that counts as 0.0.0, and an older one. All three
  // give the same message, which names the running version and not the manifest's.
  for (const std::string& latest : {VERSION, std::string("1.2.0-rc1"), std::string("1.1")}) {
    // Recorded boxes accumulate, so they are cleared for the size check to count a single pass.
    prompts->boxes.clear();
    manifest.set(Json{{"latest", latest}, {"dmg_url", "https://dl.example.test/Q.dmg"}}.dump());
    check();
    ASSERT_EQ(prompts->boxes.size(), 1u) << latest;
    EXPECT_EQ(prompts->boxes[0].kind, BoxKind::Information);
    EXPECT_EQ(prompts->boxes[0].title, "Atualizado");
    EXPECT_EQ(prompts->boxes[0].text, "Você está na versão mais recente.\n\nv" + VERSION);
  }
  EXPECT_TRUE(prompts->questions.empty());
  EXPECT_TRUE(prompts->opened.empty());
  EXPECT_FALSE(window->quit_requested());
}

// A failed fetch must be reported as a connection problem, not as being up to date.
TEST_F(UpdateCheckTest, ManifestUnavailableSaysSemConexao) {
  open_window();
  manifest.set("{}", 503);
  check();
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].kind, BoxKind::Warning);
  EXPECT_EQ(prompts->boxes[0].title, "Sem conexão");
  EXPECT_EQ(prompts->boxes[0].text, "Não consegui consultar o servidor de versões.\nVerifique sua conexão.");
  EXPECT_FALSE(window->quit_requested());
}

TEST_F(UpdateCheckTest, NewerVersionOpensTheDownloadAndQuits) {
  struct Case {
    Json manifest;
    std::string notes_shown;
    std::string opened;  // empty: the manifest's own address
  };
  // These literals tie the tests to VERSION: 1.1.10 has to be newer than it, while the later tests
  // need 1.1.4 not to be. Raising VERSION to 1.1.10 or beyond means changing them.
  const std::vector<Case> cases = {
      {{{"latest", "1.1.10"},
        {"release_notes", "Correções"},
        {gui::INSTALLER_KEY, "https://dl.example.test/Q.installer"}},
       "Correções",
       "https://dl.example.test/Q.installer"},
      {{{"latest", "1.2"}}, "(sem notas)", ""},
      {{{"latest", "2.0.0"}, {"release_notes", "x"}, {gui::INSTALLER_KEY, "file:///etc/passwd"}}, "x", ""},
  };
  for (const auto& c : cases) {
    // A fresh scope for each pass keeps the counts at one. No answer is scripted, and the expected
    // download shows that an unscripted question counts as yes.
    PromptsScope p;
    open_window();
    manifest.set(c.manifest.dump());
    check();
    ASSERT_EQ(p->questions.size(), 1u);
    EXPECT_EQ(p->questions[0].title, "Atualização disponível");
    EXPECT_EQ(p->questions[0].text, "Nova versão disponível: v" + c.manifest["latest"].get<std::string>() +
                                        "\nVocê está em v" + VERSION + "\n\nO que mudou:\n" + c.notes_shown +
                                        "\n\nQuer abrir a página de download agora?\n(O app vai fechar pra "
                                        "você instalar manualmente.)");
    // Without a usable installer address the manifest's own address is opened, although it is
    // plain http; the https rule applies to the installer entry.
    EXPECT_EQ(p->opened, std::vector<std::string>{c.opened.empty() ? manifest.url() : c.opened});
    EXPECT_EQ(p->box_titles(), std::vector<std::string>{"Download iniciado"});
    EXPECT_TRUE(window->quit_requested());
    EXPECT_TRUE(window->stop_flag->is_set());
    EXPECT_TRUE(wait_until([&] { return !window->root->isVisible(); }));
    // Closes the window while this pass's prompts still exist. It also keeps two windows from
    // overlapping, since open_window() builds the new one before releasing the old.
    window.reset();
  }
}

TEST_F(UpdateCheckTest, AnsweringNoKeepsRunning) {
  open_window();
  manifest.set(R"({"latest": "1.1.10"})");
  prompts->answers = {false};
  check();
  EXPECT_EQ(prompts->questions.size(), 1u);
  EXPECT_TRUE(prompts->boxes.empty());
  EXPECT_TRUE(prompts->opened.empty());
  EXPECT_FALSE(window->quit_requested());
  EXPECT_FALSE(window->stop_flag->is_set());
}

TEST_F(UpdateCheckTest, OneRequestAtATimeAndTheWindowStaysResponsive) {
  open_window();
  // The 600 ms delay keeps the first request pending long enough for the second call to arrive
  // during it and for the timer to tick.
  manifest.set(R"({"latest": "1.1.4"})", 200, 600);
  window->check_for_updates();
  window->check_for_updates();  // while the first waits: ignored
  // The UI thread is free while the request waits.
  int ticks = 0;
  QTimer t;
  QObject::connect(&t, &QTimer::timeout, [&] { ++ticks; });
  t.start(20);
  ASSERT_TRUE(wait_until([&] { return !window->update_check_in_flight(); }));
  // About 30 ticks of 20 ms fit into 600 ms, so requiring more than 5 leaves room for a slow
  // machine, while a blocked UI thread would still fail.
  EXPECT_GT(ticks, 5);
  EXPECT_EQ(manifest.requests.load(), 1);
  // A single box shows that the ignored call produced no message of its own either.
  EXPECT_EQ(prompts->box_titles(), std::vector<std::string>{"Atualizado"});
}

TEST_F(UpdateCheckTest, SilentCheckNoticeGoesToThePaneOnly) {
  const std::string notice = "ℹ️  Nova versão disponível: v1.1.10 (você está em v" + VERSION +
                             "). Menu Quorvane → Buscar atualizações.";
  struct Case {
    std::string body;
    int status;
    bool notice;
  };
  const std::vector<Case> cases = {
      {R"({"latest": "1.1.10"})", 200, true},
      {Json{{"latest", VERSION}}.dump(), 200, false},
      {R"({"latest": "1.2.0-rc1"})", 200, false},
      {R"({"latest": "1.1.10"})", 500, false},
  };
  for (const auto& c : cases) {
    // Set before the window opens, because the silent check starts by itself 10 ms later.
    manifest.set(c.body, c.status);
    const int before = manifest.requests.load();
    auto o = quiet_window_options();
    o.silent_check_ms = 10;
    open_window(o);
    ASSERT_TRUE(wait_until([&] { return window->silent_check_done(); }));
    // The counter runs on across cases, so it is compared with its value before this window. It
    // proves the request was made even where no notice is expected.
    EXPECT_EQ(manifest.requests.load(), before + 1);
    EXPECT_EQ(pane_text(*window).find(notice) != std::string::npos, c.notice) << c.body;
    // Searches for a fragment of the notice, so a reworded or partial copy on the console is
    // caught too.
    EXPECT_FALSE(console.contains("Nova versão disponível")) << c.body;
    EXPECT_TRUE(prompts->boxes.empty());
    window.reset();
  }
}

TEST_F(UpdateCheckTest, AboutBoxShowsVersionAndClosesBeforeTheCheck) {
  open_window();
  window->show_about();
  auto* about = find_window<gui::AboutBox>("AboutBox");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->windowTitle().toStdString(), "Sobre o " + app_title());
  EXPECT_EQ(about->size(), QSize(420, 280));
  EXPECT_FALSE(about->isModal());
  std::vector<std::string> labels;
  for (auto* l : about->findChildren<QLabel*>()) labels.push_back(l->text().toStdString());
  for (const std::string& expected : {"v" + VERSION, std::string("Cliente: Cliente Teste"),
                                      "Cloud: " + manifest.base(), "🤖 " + app_title()}) {
    EXPECT_NE(std::find(labels.begin(), labels.end(), expected), labels.end()) << expected;
  }

  manifest.set(R"({"latest": "1.1.4"})");
  // Starts as true so the test fails if the hook never runs. The hook looks for the About box at
  // the moment the result box is raised, which a check made afterwards could not establish.
  bool about_visible_at_box = true;
  prompts->on_box = [&](const FakePrompts::Box&) {
    about_visible_at_box = find_window<gui::AboutBox>("AboutBox") != nullptr;
  };
  QPushButton* update = nullptr;
  for (auto* b : about->findChildren<QPushButton*>())
    if (b->text() == QString::fromUtf8("🔄 Buscar atualizações")) update = b;
  ASSERT_NE(update, nullptr);
  update->click();
  // The click starts the check, so the test waits for its result box instead of using check(),
  // which would start one itself.
  ASSERT_TRUE(wait_until([&] { return !prompts->boxes.empty(); }));
  EXPECT_FALSE(about_visible_at_box);
  EXPECT_EQ(prompts->box_titles(), std::vector<std::string>{"Atualizado"});
}

}  // namespace
}  // namespace quorvane::test
