// The console setup as a new user meets it, in a terminal and without one: a config.json it
// cannot read is kept beside (and named) before a new one is written, and an empty key is
// never saved.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_paths.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kOperator = QUORVANE_BIN_DIR "/quorvane-operator";
const std::string kDamaged =
    "{\n  \"api_key\": \"qvo_old_key_0123456789\",\n  \"dry_run\": true,\n  \"max_stake_brl\": 20,\n}";

// The operator in a terminal of its own, HOME pointing at `home`.
class TerminalOperator {
 public:
  explicit TerminalOperator(const std::string& home) {
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("HOME", home.c_str(), 1);
      ::execl(kOperator.c_str(), kOperator.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TerminalOperator() {
    if (pid_ > 0 && status_ == -2) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads until `needle` has appeared after `from` (an offset in the output); false on time-out.
  bool wait_for(const std::string& needle, size_t from = 0, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out_.find(needle, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !read_some(100)) return false;
    }
    return true;
  }
  void type(const std::string& text) { (void)!::write(fd_, text.data(), text.size()); }
  int wait_exit(double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      read_some(50);
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        while (read_some(50)) {
        }
        return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
    }
    return -2;
  }
  const std::string& output() const { return out_; }

 private:
  // False once the terminal has nothing more to give (the child ended).
  bool read_some(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -2;
  std::string out_;
};

class FirstRunSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir());
    write_file(dir() + "/config.json", kDamaged);
    const char* old = std::getenv("HOME");
    if (old) old_home_ = old;
  }
  void TearDown() override { ::setenv("HOME", old_home_.c_str(), 1); }
  std::string dir() const { return home_.path() + "/.quorvane-operator-voreda"; }
  // The copies of the damaged file kept beside it.
  std::vector<std::string> kept() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().rfind("config.json.danificado-", 0) == 0)
        out.push_back(e.path().string());
    return out;
  }
  void expect_damaged_kept_and_named(const std::string& output) {
    const auto copies = kept();
    ASSERT_EQ(copies.size(), 1u) << output;
    EXPECT_EQ(read_file(copies[0]), kDamaged);
    EXPECT_NE(output.find("config.json não pôde ser lido e foi guardado como " + copies[0] + ":"),
              std::string::npos)
        << output;
  }
  TempDir home_;
  std::string old_home_;
};

TEST_F(FirstRunSetupTest, InATerminalTheKeyIsAskedAgainAndTheDamagedFileKept) {
  TerminalOperator op(home_.path());
  ASSERT_TRUE(op.wait_for("Cole a sua api_key: ")) << op.output();
  expect_damaged_kept_and_named(op.output());

  // An empty key (blanks only) is not taken: the same question again.
  size_t at = op.output().size();
  op.type("   \r");
  ASSERT_TRUE(op.wait_for("a api_key não pode ficar vazia", at)) << op.output();
  ASSERT_TRUE(op.wait_for("Cole a sua api_key: ", at)) << op.output();
  EXPECT_FALSE(fs::exists(dir() + "/config.json"));

  at = op.output().size();
  op.type("qvo_new_key_abcdefghijklmnop\r");
  ASSERT_TRUE(op.wait_for("URL da cloud [", at)) << op.output();
  // Nothing listens on port 1: the run that follows stops at the cloud.
  op.type("http://127.0.0.1:1\r");
  at = op.output().size();
  ASSERT_TRUE(op.wait_for("Limite de perda do dia em R$ [50,00]", at)) << op.output();
  op.type("40\r");
  at = op.output().size();
  ASSERT_TRUE(op.wait_for("Começar com [E] (E/R): ", at)) << op.output();
  op.type("r\r");
  EXPECT_EQ(op.wait_exit(), 1) << op.output();
  EXPECT_NE(op.output().find("Salvo em " + dir() + "/config.json"), std::string::npos) << op.output();
  EXPECT_EQ(op.output().find("qvo_new_key_abcdefghijklmnop"), std::string::npos) << "the key was echoed";
  const std::string saved = read_file(dir() + "/config.json");
  EXPECT_NE(saved.find("\"api_key\": \"qvo_new_key_abcdefghijklmnop\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"daily_loss_limit_brl\": 40.0"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"dry_run\": false"), std::string::npos) << saved;
  expect_damaged_kept_and_named(op.output());
}

TEST_F(FirstRunSetupTest, WithoutATerminalNothingIsSaved) {
  ::setenv("HOME", home_.path().c_str(), 1);
  const ProgramRun run = run_program({kOperator});  // standard input empty, not a terminal
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("\nERRO: nenhuma api_key recebida; nada foi salvo."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Salvo em"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Continuando mesmo assim"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(dir() + "/config.json"));
  expect_damaged_kept_and_named(run.out);
}

}  // namespace
}  // namespace quorvane::test
