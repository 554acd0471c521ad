// The diagnostic worker against a real headless Chromium showing the simulated house and
// game, and the diagnostic window that shows its report.
#include "diagnostic.h"

#include <httplib.h>

#include <QTextBlock>
#include <QTextEdit>
#include <atomic>

#include "chromium.h"
#include "diagnostic_window.h"
#include "gui_test_support.h"
#include "sim_process.h"

namespace quorvane::test {
namespace {

using gui::ReportStyle;
using S = ReportStyle;

// This process uses the DevTools port for its whole life.
Port9222Lock port_lock;

// One reported line with its style. Equality covers both fields, so a right text in the wrong
// colour fails a comparison.
struct Line {
  std::string text;
  ReportStyle style;
  bool operator==(const Line& o) const { return text == o.text && style == o.style; }
};
// GoogleTest prints a mismatch through this operator; the number in brackets is the style's enum
// value.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "[" << static_cast<int>(l.style) << "] " << l.text;
}

// Calls the worker directly on the test's thread, without a window. The callback stores each line
// in the order reported, so the tests can address lines by index once the call returns.
std::vector<Line> run_worker() {
  std::vector<Line> lines;
  gui::diagnostic_worker([&](const std::string& t, ReportStyle s) { lines.push_back({t, s}); });
  return lines;
}

// Clamps at both ends: a start past the end gives an empty vector, and a count past the end stops
// at the last line. A report that is too short therefore shows up as a failed comparison instead
// of a read out of bounds.
std::vector<Line> slice(const std::vector<Line>& v, size_t from, size_t n) {
  if (from >= v.size()) return {};
  return std::vector<Line>(v.begin() + from, v.begin() + std::min(v.size(), from + n));
}

const std::vector<Line> kNoBrowserHelp = {
    {"", S::mut},
    {"Como resolver:", S::hl},
    {"  • Ative o operator (botão se ele estiver desligado), ele abre o Brave automaticamente.", S::mut},
    {"  • Se o Brave já está aberto sem CDP, feche TODAS as janelas dele e ative de novo.", S::mut},
};

// Needs the DevTools port free, so it starts no browser. The six lines are the address, the error
// and the four lines of help.
TEST(Diagnostic, BrowserNotListening) {
  const auto lines = run_worker();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], (Line{"Verificando Brave em http://127.0.0.1:9222 ...", S::mut}));
  // rfind with position 0 can match at the very start alone, which makes it a prefix test. The
  // reason after the prefix may vary, so the next check asks just that there is one.
  EXPECT_EQ(lines[1].text.rfind("  ✗ Brave NÃO respondeu: ", 0), 0u) << lines[1];
  EXPECT_GT(lines[1].text.size(), std::string("  ✗ Brave NÃO respondeu: ").size());
  EXPECT_EQ(lines[1].style, S::err);
  EXPECT_EQ(slice(lines, 2, 4), kNoBrowserHelp);
}

// The simulated house is started once and shared by the tests of this suite, while each test opens
// a browser of its own.
class DiagnosticWithBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new SimProcess(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // Page switches live in the shared simulator, so they are reset here; otherwise elements removed
  // by one test would still be missing in the next.
  void TearDown() override { sim_->page({{"reset", true}}); }

  // Waits until the game frame shows both bet panels (and `extra` holds, when given).
  static Json ready_frame(const std::string& extra = "true") {
    // EXPECT is used because ASSERT needs a function returning void. On failure the null target
    // goes back to the caller, which has to check it before evaluating anything in it.
    Json frame = wait_for_target_url("spribegaming", 30, "iframe");
    EXPECT_FALSE(frame.is_null());
    if (frame.is_null()) return frame;
    // The extra condition is put in parentheses so that an expression containing || still combines
    // correctly with the button count.
    const std::string expr = "document.querySelectorAll('button.btn.bet').length == 2 && (" + extra + ")";
    EXPECT_TRUE(SimProcess::wait_until([&] { return target_eval(frame, expr) == true; }, 20)) << expr;
    return frame;
  }

  static SimProcess* sim_;
};
SimProcess* DiagnosticWithBrowserTest::sim_ = nullptr;

TEST_F(DiagnosticWithBrowserTest, NoGameFrameListsFivePages) {
  HeadlessChromium browser("about:blank");
  std::vector<std::string> urls;
  for (int i = 0; i < 6; ++i) {
    // Long addresses, so that the listing has to cut them.
    urls.push_back(sim_->cloud_url() + "/aba/" + std::to_string(i) + "/" + std::string(100, 'x'));
    open_tab(urls.back());
  }
  // Tabs open asynchronously. Seven pages are the initial about:blank plus the six opened above;
  // other kinds of target are not counted.
  ASSERT_TRUE(SimProcess::wait_until(
      [] {
        size_t pages = 0;
        for (const auto& t : devtools_targets()) pages += t.value("type", "") == "page";
        return pages == 7;
      },
      15));
  const auto lines = run_worker();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].text.rfind("  ✓ Brave respondeu (", 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].style, S::ok);
  const std::vector<Line> expected_help = {
      {"  ✗ Iframe da Spribe NÃO encontrado nos alvos do Brave", S::err},
      {"", S::mut},
      {"Como resolver:", S::hl},
      {"  • Vá na janela do Brave e CLIQUE em \"JOGAR\" no Aviator pra carregar o jogo.", S::mut},
      {"  • Confirme que está logado na Voreda/7K (saldo no canto).", S::mut},
      {"  • Depois rode o diagnóstico de novo.", S::mut},
      {"", S::mut},
      {"Abas encontradas:", S::mut},
  };
  EXPECT_EQ(slice(lines, 2, expected_help.size()), expected_help);
  // Two opening lines, eight lines of help and five tabs make 15, although seven pages are open:
  // the listing stops at five.
  ASSERT_EQ(lines.size(), 2 + expected_help.size() + 5);
  for (size_t i = 2 + expected_help.size(); i < lines.size(); ++i) {
    const std::string& t = lines[i].text;
    ASSERT_EQ(t.rfind("  · ", 0), 0u) << t;
    // The prefix length is taken in bytes, since the dot takes two bytes in UTF-8 and counting
    // characters by eye would cut in the wrong place.
    const std::string shown = t.substr(std::string("  · ").size());
    EXPECT_LE(shown.size(), 80u) << t;
    // Which five of the seven tabs are listed, and in what order, is left open. A long address has
    // to equal its own first 80 bytes, so a cut at any other length fails.
    const bool known =
        shown == "about:blank" ||
        std::any_of(urls.begin(), urls.end(), [&](const std::string& u) { return u.substr(0, 80) == shown; });
    EXPECT_TRUE(known) << t;
    EXPECT_EQ(lines[i].style, S::mut);
  }
}

TEST_F(DiagnosticWithBrowserTest, VerdictFollowsWhatTheFrameShows) {
  HeadlessChromium browser(sim_->house_url());
  const Json game = ready_frame();
  ASSERT_FALSE(game.is_null());

  // Everything in place.
  auto lines = run_worker();
  // Guards the indexed reads that follow; the exact total is checked further down.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[2], (Line{"  ✓ Iframe Spribe encontrado", S::ok}));
  EXPECT_EQ(lines[3], (Line{"    " + game["url"].get<std::string>().substr(0, 90), S::mut})) << lines[3];
  EXPECT_EQ(slice(lines, 4, 2),
            (std::vector<Line>{{"", S::mut}, {"Inspecionando o conteúdo do iframe ...", S::mut}}));
  ASSERT_EQ(lines.size(), 6u + 14u + 2u);
  const auto report = slice(lines, 6, 14);
  EXPECT_EQ(report[0], (Line{"", S::mut}));
  EXPECT_EQ(report[1], (Line{"  Histórico (.payouts-block):", S::mut}));
  EXPECT_EQ(report[2], (Line{"    1 elementos", S::ok}));
  EXPECT_EQ(report[3], (Line{"  Painéis Aposta (button.btn.bet):", S::mut}));
  EXPECT_EQ(report[4], (Line{"    2 botões  (precisa ≥ 2)", S::ok}));
  EXPECT_EQ(report[5], (Line{"  Inputs Stake / Target:", S::mut}));
  EXPECT_EQ(report[6], (Line{"    Stake: 2    Target: 2  (precisa ≥ 2 cada)", S::ok}));
  EXPECT_EQ(report[7], (Line{"  Cashout buttons (.buttons-block > button):", S::mut}));
  // Just the indentation is checked here, so the cashout line may say whatever the game's current
  // state gives.
  EXPECT_EQ(report[8].text.rfind("    ", 0), 0u);
  EXPECT_EQ(report[9], (Line{"  Aba ativa:", S::mut}));
  // Every active tab, in document order: the side list's and each panel's "Aposta".
  EXPECT_NE(report[10].text.find("Aposta | Aposta"), std::string::npos) << report[10];
  EXPECT_EQ(report[11], (Line{"  Saldo da casa (Voreda/7K):", S::mut}));
  EXPECT_EQ(report[12].text.rfind("    R$ ", 0), 0u) << report[12];
  EXPECT_EQ(report[12].style, S::ok);
  EXPECT_EQ(report[13], (Line{"", S::mut}));
  EXPECT_EQ(
      slice(lines, 20, 2),
      (std::vector<Line>{{"✅ TUDO OK — operator deve apostar normalmente.", S::ok},
                         {"   Se ainda assim não apostar, o problema é de timing ou estratégia.", S::mut}}));

  // No history block: its line turns red, but the verdict does not depend on it.
  sim_->page({{"remove", ".payouts-block"}});
  // The switch reaches the page with a delay. Running the worker before the element is gone would
  // report the old state.
  ASSERT_TRUE(SimProcess::wait_until(
      [&] { return target_eval(game, "!document.querySelector('.payouts-block')") == true; }, 10));
  lines = run_worker();
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[8], (Line{"    0 elementos", S::err}));
  EXPECT_EQ(lines[20], (Line{"✅ TUDO OK — operator deve apostar normalmente.", S::ok}));

  // What is missing decides the steps; the first branch that applies wins.
  struct Case {
    std::vector<std::string> remove;
    std::string gone;  // expression true once the page has applied the switches
    std::vector<std::string> steps;
  };
  // The pairs show the precedence. Without balance and bet buttons the login steps win over the
  // tab steps, which appear when the buttons alone are missing. Missing inputs give the reload
  // steps if the history is gone too, and the fallback line otherwise.
  const std::vector<Case> cases = {
      {{".balance", "button.btn.bet"},
       "!document.querySelector('.balance') && !document.querySelector('button.btn.bet')",
       {"  1. Vai na janela do Brave que o operator abriu.",
        "  2. Faz LOGIN na Voreda/7K (botão \"Entrar\" no canto superior direito).",
        "  3. Espera o saldo aparecer no canto.", "  4. Roda o diagnóstico de novo."}},
      {{".payouts-block", ".input:not(.full-width) > input"},
       "!document.querySelector('.payouts-block') && !document.querySelector('.input:not(.full-width) > "
       "input')",
       {"  1. Iframe da Spribe parece em estado errado.",
        "  2. Reload na página (Cmd+R) e clica JOGAR no Aviator.", "  3. Roda o diagnóstico de novo."}},
      {{"button.btn.bet"},
       "!document.querySelector('button.btn.bet')",
       {"  1. Confere a aba ativa: precisa ser \"Aposta\" (manual), não \"Automático\".",
        "  2. Clica na aba \"Aposta\" no Aviator.", "  3. Roda o diagnóstico de novo."}},
      {{".input:not(.full-width) > input"},
       "!document.querySelector('.input:not(.full-width) > input')",
       {"  Algo inesperado. Manda print pro suporte."}},
  };
  for (const auto& c : cases) {
    // Removals add up, so each case starts from a restored page. Waiting for the balance as well
    // as the bet buttons keeps a case from starting on what the first one left behind.
    sim_->page({{"reset", true}});
    Json frame = ready_frame("!!document.querySelector('.balance')");
    for (const auto& sel : c.remove) sim_->page({{"remove", sel}});
    ASSERT_TRUE(SimProcess::wait_until([&] { return target_eval(frame, c.gone) == true; }, 10)) << c.gone;
    lines = run_worker();
    std::vector<Line> expected = {
        {"❌ PROBLEMA DETECTADO", S::err}, {"", S::mut}, {"Como resolver (em ordem):", S::hl}};
    for (const auto& s : c.steps) expected.push_back({s, S::mut});
    // The slice below starts at a difference of unsigned sizes, which would wrap to a huge index
    // if the report were shorter than the expected ending.
    ASSERT_GE(lines.size(), expected.size()) << c.gone;
    EXPECT_EQ(slice(lines, lines.size() - expected.size(), expected.size()), expected) << c.gone;
    if (c.remove[0] == ".balance") {
      ASSERT_EQ(lines.size(), 6u + 14u + expected.size());
      EXPECT_EQ(slice(lines, 18, 1)[0],
                (Line{"    (NÃO ENCONTRADO — provável que esteja deslogado)", S::err}));
    }
  }
}

TEST(DiagnosticWindow, ShowsTheReportAndDropsLinesOnceClosed) {
  auto* w = new gui::DiagnosticWindow(nullptr);
  w->show();
  EXPECT_EQ(w->windowTitle().toStdString(), "🩺 Diagnóstico — " + app_title());
  EXPECT_EQ(w->size(), QSize(640, 480));
  EXPECT_FALSE(w->isModal());
  QPointer<gui::DiagnosticWindow> alive(w);
  w->start_worker();
  // The report without a browser has six lines. A Qt document has one block even when empty, so
  // seven blocks mark the report as complete.
  ASSERT_TRUE(wait_until([&] { return w->report_area()->document()->blockCount() >= 7; }));
  // Block numbers start at zero, so they match the line indexes used in the worker tests: 1 is the
  // error and 3 the help heading.
  const QTextBlock err = w->report_area()->document()->findBlockByNumber(1);
  EXPECT_TRUE(err.text().startsWith(QString::fromUtf8("  ✗ Brave NÃO respondeu: ")));
  EXPECT_EQ(err.begin().fragment().charFormat().foreground().color(), QColor("#fca5a5"));
  const QTextBlock hl = w->report_area()->document()->findBlockByNumber(3);
  EXPECT_EQ(hl.text().toStdString(), "Como resolver:");
  EXPECT_EQ(hl.begin().fragment().charFormat().foreground().color(), QColor("#0ea5e9"));
  EXPECT_TRUE(hl.begin().fragment().charFormat().font().bold());

  // Closed while its worker still waits for the target list: the worker ends on its own
  // and its lines go nowhere.
  httplib::Server slow;
  // Atomic because the server's thread writes it while the test's thread reads it.
  std::atomic<bool> answered{false};
  // The delay holds the worker inside its request long enough for the window to be closed
  // meanwhile.
  slow.Get("/json", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    res.set_content("[]", "application/json");
    answered = true;
  });
  // A browser that just left the port may leave connections in TIME_WAIT behind it.
  slow.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Binding happens before the server thread and the worker start, so the worker finds the port
  // taken and a failed bind is reported here.
  ASSERT_TRUE(slow.bind_to_port("127.0.0.1", 9222));
  std::thread server([&] { slow.listen_after_bind(); });
  auto* w2 = new gui::DiagnosticWindow(nullptr);
  QPointer<gui::DiagnosticWindow> alive2(w2);
  w2->show();
  std::atomic<bool> worker_done{false};
  // Wraps the real worker to learn when it returns. The wrapper refers to a local flag, so the
  // test has to wait for that flag before it ends.
  w2->start_worker([&](const gui::ReportLog& log) {
    gui::diagnostic_worker(log);
    worker_done = true;
  });
  w2->close();
  // The guarded pointer turns null when the window is destroyed, which shows that closing deletes
  // it. The worker's end is awaited separately, as it may outlive the window.
  ASSERT_TRUE(wait_until([&] { return alive2.isNull(); }));
  ASSERT_TRUE(wait_until([&] { return worker_done.load(); }));
  EXPECT_TRUE(answered);
  QTest::qWait(50);  // posted lines, if any, would arrive now
  // listen_after_bind blocks its thread until the server is stopped, so stop has to come before
  // join.
  slow.stop();
  server.join();
  w->close();
}

}  // namespace
}  // namespace quorvane::test
