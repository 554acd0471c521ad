// The refusals a new user meets in the first hour, each followed once by what to do: a wrong
// key, the cloud unreachable, Brave missing, Brave not answering, the DevTools port held by
// another program, a houses.json of their own that is broken.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "plain_text.h"
#include "sim_process.h"
#include "test_paths.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Something that is not a browser on the DevTools port: takes each connection and drops it.
class PortSquatter {
 public:
  explicit PortSquatter(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    if (bound_)
      thread_ = std::thread([this] {
        for (;;) {
          const int c = ::accept(fd_, nullptr, nullptr);
          if (c < 0) return;
          ::close(c);
        }
      });
  }
  ~PortSquatter() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::thread thread_;
};

TEST(FirstHourRefusals, EachSaysWhatToDoOnce) {
  Port9222Lock port_lock;
  SimProcess sim;
  TempDir home;
  const std::string dir = home.path() + "/.quorvane-operator-voreda";
  const std::string config = dir + "/config.json";
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);

  const std::string good_key = SimProcess::default_api_key();
  const std::string missing_brave = home.file("no-brave-here");
  struct Case {
    const char* what;
    std::string key, cloud, brave;
    std::string user_houses;          // text of a houses.json of the user's own ("": none)
    std::function<void()> meanwhile;  // runs while the operator runs (may hold the port)
    std::string refusal;              // the line that refuses, as it always was
    std::string hint;                 // what to do, once
  } cases[] = {
      {"wrong key", "qvo_wrong_key_0000000000", sim.cloud_url(), missing_brave, "", nullptr,
       "ERRO: api_key inválida.",
       "→ Troque a key: no app, menu \"🔑 Trocar key\"; no terminal, rode quorvane-operator --setup"},
      {"cloud unreachable", good_key, "http://127.0.0.1:1", missing_brave, "", nullptr, "  network: ",
       "sem resposta da cloud em http://127.0.0.1:1: confira a internet e o \"cloud_url\" no " + config},
      {"browser missing", good_key, sim.cloud_url(), missing_brave, "", nullptr,
       "  ERRO: Brave Browser não instalado em " + missing_brave,
       "→ Se o Brave já está instalado em outro lugar (snap: /snap/bin/brave; flatpak: "
       "/var/lib/flatpak/exports/bin/com.brave.Browser), ponha o caminho do programa em \"brave_path\" no " +
           config},
      {"browser not answering", good_key, sim.cloud_url(), "/bin/true", "", nullptr,
       "  ERRO: Brave não abriu CDP no tempo esperado.",
       "→ Tentei abrir /bin/true com --remote-debugging-port=9222 e ele fechou logo ao abrir; se esse não é "
       "o "
       "seu Brave, ponha o caminho certo em \"brave_path\" no " +
           config},
      {"port taken", good_key, sim.cloud_url(), "/bin/true", "", nullptr,
       "  ERRO: Brave não abriu CDP no tempo esperado.",
       "(processo " + std::to_string(::getpid()) + "), não pelo Brave: feche esse programa e rode de novo."},
      {"broken houses.json", good_key, sim.cloud_url(), missing_brave,
       "{\n  \"VOREDA\": {\n    \"balance_selector\": \".wallet\",\n  }\n}", nullptr,
       "ERRO: " + dir + "/houses.json inválido: linha 4, coluna 3: não é JSON válido",
       "→ Corrija " + dir + "/houses.json, ou apague-o para usar o houses.json que vem com o app."},
      {"empty balance selector", good_key, sim.cloud_url(), missing_brave,
       "{\"VOREDA\": {\n  \"balance_selector\": \"\"}}", nullptr,
       "ERRO: " + dir + "/houses.json inválido: linha 2, coluna 23: \"balance_selector\" vazio",
       "→ Corrija " + dir + "/houses.json, ou apague-o para usar o houses.json que vem com o app."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_file(config, Json{{"api_key", c.key}, {"cloud_url", c.cloud}, {"brave_path", c.brave}}.dump(2));
    if (!c.user_houses.empty()) write_file(dir + "/houses.json", c.user_houses);
    std::unique_ptr<PortSquatter> squatter;
    if (std::string(c.what) == "port taken") {
      squatter = std::make_unique<PortSquatter>(9222);
      ASSERT_TRUE(squatter->bound());
    }
    const ProgramRun run = run_program({QUORVANE_BIN_DIR "/quorvane-operator"});
    const std::string all = run.out + run.err;
    EXPECT_EQ(run.status, 1) << all;
    EXPECT_NE(all.find(c.refusal), std::string::npos) << all;
    EXPECT_EQ(count_of(all, c.hint), 1u) << all;
    // The refusal comes first, what to do after it.
    EXPECT_LT(all.find(c.refusal), all.find(c.hint)) << all;
    // The network's own words are printed once, not once more with the refusal.
    EXPECT_LE(count_of(all, "127.0.0.1 port 1"), 1u) << all;
  }
  ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace quorvane::test
