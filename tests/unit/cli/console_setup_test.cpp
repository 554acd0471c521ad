// The terminal's questions, answered through a pipe in a child process.
#include "console_setup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "console_log.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// Points HOME at a fresh directory for the life of the test.
class ConsoleSetupTest : public ::testing::Test {
 protected:
  FreshHome home_;
};

struct ChildRun {
  std::string out;
  int status = -1;
};

// Runs `body` in a child process whose standard input is a pipe fed with `input` and whose
// standard output is captured whole (prompts included); its result is the exit status.
ChildRun run_in_child(const std::string& input, const std::function<int()>& body) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    set_console_sink(nullptr);
    const int rc = body();
    console_flush();
    std::fflush(stdout);
    ::_exit(rc);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  ChildRun r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Runs first_run_setup in a child process (see run_in_child).
ChildRun run_setup_in_child(const std::string& input) {
  return run_in_child(input, [] {
    try {
      first_run_setup();
      return 0;
    } catch (...) {
      return 3;
    }
  });
}

TEST(AskOnTerminal, OnlyAYesIsAYes) {
  const struct {
    const char* input;
    bool yes;
  } cases[] = {{"s\n", true},  {"S\n", true}, {" sim \n", true}, {"SIM", true},    {"n\n", false},
               {"N\n", false}, {"\n", false}, {"", false},       {"yes\n", false}, {"ss\n", false}};
  for (const auto& c : cases) {
    const ChildRun r = run_in_child(c.input, [] { return ask_on_terminal("Continuar? [s/N]") ? 1 : 0; });
    EXPECT_EQ(r.status, c.yes ? 1 : 0) << "input \"" << c.input << "\"";
    // The answer read from a pipe is not echoed: the question's line is ended for it.
    EXPECT_EQ(r.out, "Continuar? [s/N] \n") << "input \"" << c.input << "\"";
  }
}

const std::string kLimitQuestion =
    "Limite de perda do dia: o operator para de apostar antes que o dia perca mais que isso\n(vale mesmo se "
    "a "
    "cloud mandar outra coisa; libere com quorvane-operator --unlock).\nLimite de perda do dia em R$ [50,00] "
    "(0 "
    "= sem limite): ";
const std::string kModeQuestion =
    "Como começar: E = ensaio (segue o jogo sem apostar; recomendado na primeira vez),\n              R = "
    "dinheiro de verdade.\nComeçar com [E] (E/R): \n→ ensaio: nenhuma aposta vai ao jogo. Para apostar de "
    "verdade depois: quorvane-operator --setup e responda R, ou desmarque \"Ensaio\" no app.\n";
const std::string kWarning = "aviso: a key normalmente começa com \"qvo_\". Continuando mesmo assim.\n";

TEST_F(ConsoleSetupTest, ConsoleSetupThroughAPipe) {
  const ChildRun r = run_setup_in_child("abc_123\n\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string rule(60, '=');
  EXPECT_EQ(r.out,
            rule + "\n  Quorvane Cloud Operator — Configuração inicial\n" + rule +
                "\n\nPegue sua api_key em:\n  https://cloud.quorvane.com/  (Admin → seu tenant → revelar "
                "key)\n\nCole a sua api_key: " +
                kWarning + "URL da cloud [https://cloud.quorvane.com]: \n" + kLimitQuestion + "\n\n" +
                kModeQuestion + "\nSalvo em " + config_path() + "\n");
  // The day's loss limit offered and a first rehearsal are taken when nothing else is answered.
  EXPECT_EQ(read_file(config_path()),
            "{\n  \"api_key\": \"abc_123\",\n  \"cloud_url\": \"https://cloud.quorvane.com\",\n  "
            "\"daily_loss_limit_brl\": 50.0,\n  \"dry_run\": true\n}");
}

TEST_F(ConsoleSetupTest, ConsoleSetupAnswers) {
  struct Case {
    const char* input;
    const char* key;
    const char* url;
    bool warned;
    std::optional<double> limit = 50.0;
    bool rehearse = true;  // only an "R" bets real money
  };
  const Case cases[] = {
      {"  qvo_abc123  \n  http://127.0.0.1:8080 \n", "qvo_abc123", "http://127.0.0.1:8080", false},
      {"qvo_abc\r\n\r\n", "qvo_abc", "https://cloud.quorvane.com", false},
      {"QVO_abc\n", "QVO_abc", "https://cloud.quorvane.com", true},  // end of input answers the URL
      {"qvo_last_line_without_break", "qvo_last_line_without_break", "https://cloud.quorvane.com", false},
      {"qvo_abc\n\n 30,5 \n", "qvo_abc", "https://cloud.quorvane.com", false, 30.5},
      {"qvo_abc\n\n0\n", "qvo_abc", "https://cloud.quorvane.com", false, std::nullopt},  // declined
      {"qvo_abc\n\nmuito\n", "qvo_abc", "https://cloud.quorvane.com", false, 50.0},      // not a number
      {"qvo_abc\n\n\n R \n", "qvo_abc", "https://cloud.quorvane.com", false, 50.0, false},
      {"qvo_abc\n\n\nsim\n", "qvo_abc", "https://cloud.quorvane.com", false, 50.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::filesystem::remove(config_path());
    const ChildRun r = run_setup_in_child(c.input);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(kWarning) != std::string::npos, c.warned) << r.out;
    EXPECT_NE(r.out.find("Salvo em " + config_path() + "\n"), std::string::npos);
    const Json saved = load_config();
    Json expected{{"api_key", c.key}, {"cloud_url", c.url}};
    if (c.limit) expected["daily_loss_limit_brl"] = *c.limit;
    expected["dry_run"] = c.rehearse;
    EXPECT_EQ(to_json_text(saved), to_json_text(expected));
  }
}

TEST_F(ConsoleSetupTest, ConsoleSetupWithoutAKeySavesNothing) {
  // No terminal to ask again on: an empty answer or no input at all is refused.
  for (const char* input : {"", "\n", "   \nhttp://x\n"}) {
    SCOPED_TRACE(input);
    std::filesystem::remove(config_path());
    const ChildRun r = run_setup_in_child(input);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("ERRO: nenhuma api_key recebida; nada foi salvo."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Salvo em"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(config_path()));
  }
}

}  // namespace
}  // namespace quorvane::test
