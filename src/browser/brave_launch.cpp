#include "brave_launch.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include "cdp_connection.h"
#include "child_process.h"
#include "config.h"
#include "console_log.h"
#include "devtools_targets.h"
#include "http_client.h"
#include "port_owner.h"
#include "settings.h"

namespace quorvane {

namespace {

constexpr double PROBE_TIMEOUT_S = 5.0;
constexpr int PROBE_ATTEMPTS = 3;
constexpr double READY_TIMEOUT_S = 2.0;
constexpr int READY_ATTEMPTS = 20;
constexpr double BRAVE_QUIT_TIMEOUT_S = 10.0;

// Switches that keep the game's page timers at full rate while its tab is not the
// active one; throttled, the in-page cashout watcher would tick once per second.
const char* const BACKGROUND_FLAGS[] = {"--disable-background-timer-throttling",
                                        "--disable-renderer-backgrounding",
                                        "--disable-backgrounding-occluded-windows"};

std::string version_url() { return devtools_base_url() + "/json/version"; }

void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Name of a failure's kind, for the messages that show it.
std::string kind_of(const std::exception& e) {
  if (auto* sys = dynamic_cast<const CdpSystemError*>(&e)) return sys->kind();
  if (dynamic_cast<const CdpWsError*>(&e)) return "WebSocketError";
  if (dynamic_cast<const HttpStatusError*>(&e)) return "HTTPError";
  if (dynamic_cast<const HttpError*>(&e)) return "ConnectionError";
  if (dynamic_cast<const Json::exception*>(&e)) return "JSONDecodeError";
  return "Error";
}

// Starts the browser in a session of its own, output discarded, and leaves it running.
// Returns the child's pid; throws std::system_error when it cannot be started.
pid_t spawn_detached(const std::vector<std::string>& args) {
  ChildOptions opts;
  opts.own_session = true;
  const pid_t pid = start_child(args, opts);
  // The browser outlives the operator and is never waited for; this only collects its exit
  // status if it ends first, so that no zombie is left behind.
  reap_when_done(pid);
  return pid;
}

void print_no_cdp_lines() {
  console_print("  ERRO: Brave não abriu CDP no tempo esperado.");
  console_print("  Diagnóstico: tente fechar TODAS as janelas do Brave e reabrir o app.");
}

}  // namespace

BraveLauncher::BraveLauncher(std::string brave_path)
    : brave_path_(brave_path.empty() ? DEFAULT_BRAVE_PATH : std::move(brave_path)) {}

bool BraveLauncher::ensure_brave(const std::string& house_url) {
  const std::string cdp_url = version_url();
  for (int attempt = 1; attempt <= PROBE_ATTEMPTS; ++attempt) {
    try {
      Json info = get_devtools_json(cdp_url, PROBE_TIMEOUT_S);
      std::string browser = "?";
      if (info.is_object() && info.contains("Browser") && !info["Browser"].is_null())
        browser = plain(info["Browser"]);
      console_print("  Brave já rodando: " + browser);
      return true;
    } catch (const std::exception& e) {
      if (attempt == 1)
        console_print("  Brave em " + cdp_url + " ainda não responde (" + kind_of(e) + ": " + e.what() +
                      ") — tentando de novo...");
      sleep_s(1.0);
    }
  }

  std::error_code ec;
  if (!std::filesystem::exists(brave_path_, ec)) {
    console_print("  ERRO: Brave Browser não instalado em " + brave_path_);
    console_print("  Baixe em: " + BRAVE_DOWNLOAD_URL);
    console_print(
        "  → Se o Brave já está instalado em outro lugar (snap: /snap/bin/brave; flatpak: "
        "/var/lib/flatpak/exports/bin/com.brave.Browser), ponha o caminho do programa em \"brave_path\" no " +
        config_path() + " e rode de novo.");
    return false;
  }

  if (!free_profile_for_launch()) return false;

  console_print("  Abrindo Brave com CDP " + std::to_string(CDP_PORT) + "...");
  std::vector<std::string> args = {brave_path_, "--remote-debugging-port=" + std::to_string(CDP_PORT),
                                   "--remote-allow-origins=" + CDP_WS_ORIGIN};
  for (const char* flag : BACKGROUND_FLAGS) args.emplace_back(flag);
  if (!user_data_dir_.empty()) args.push_back("--user-data-dir=" + user_data_dir_);
  args.push_back(house_url);
  try {
    launched_pid_ = spawn_detached(args);
  } catch (const std::exception& e) {
    console_print("  ERRO abrindo Brave: " + std::string(e.what()));
    return false;
  }

  for (int attempt = 0; attempt < READY_ATTEMPTS; ++attempt) {
    try {
      http_get(cdp_url, READY_TIMEOUT_S);
      console_print("  Brave pronto.");
      return true;
    } catch (const std::exception&) {
      sleep_s(1.0);
    }
  }
  print_no_cdp_lines();
  print_no_cdp_hint();
  return false;
}

void BraveLauncher::print_no_cdp_hint() const {
  const std::string port = std::to_string(CDP_PORT);
  const auto owner = port_owner(CDP_PORT);
  if (owner && (owner->pid == 0 || owner->pid != launched_pid_)) {
    const std::string who =
        owner->pid > 0 ? owner->name + " (processo " + std::to_string(owner->pid) + ")" : "outro programa";
    console_print("  → A porta " + port + " está ocupada por " + who +
                  ", não pelo Brave: feche esse programa e rode de novo.");
    return;
  }
  // The launched browser ended at once: the path names something that is not a working Brave.
  const bool ended = launched_pid_ > 0 && ::kill(launched_pid_, 0) != 0 && errno == ESRCH;
  console_print("  → Tentei abrir " + brave_path_ + " com --remote-debugging-port=" + port +
                (ended ? " e ele fechou logo ao abrir" : " e ele não respondeu") +
                "; se esse não é o seu Brave, ponha o caminho certo em \"brave_path\" no " + config_path() +
                ".");
}

bool BraveLauncher::free_profile_for_launch() {
  if (!restart_consent_) return true;
  const std::string profile = user_data_dir_.empty() ? default_brave_user_data_dir() : user_data_dir_;
  const pid_t owner = profile_owner(profile);
  if (owner == 0) return true;
  // Started again, the running Brave would only open a window and ignore the port.
  for (const char* line : BRAVE_RUNNING_LINES) console_print(line);
  if (!restart_consent_()) {
    print_no_cdp_lines();
    return false;
  }
  console_print("  Fechando o Brave (processo " + std::to_string(owner) + ")...");
  switch (quit_profile_owner(owner, profile, brave_path_, BRAVE_QUIT_TIMEOUT_S)) {
    case BraveQuit::closed:
      return true;
    case BraveQuit::refused:
      console_print(BRAVE_QUIT_REFUSED_LINE);
      return false;
    case BraveQuit::still_running:
      break;
  }
  console_print("  ERRO: o Brave não fechou em " + std::to_string(static_cast<int>(BRAVE_QUIT_TIMEOUT_S)) +
                " s.");
  console_print("  Diagnóstico: tente fechar TODAS as janelas do Brave e reabrir o app.");
  return false;
}

Json BraveLauncher::devtools_version() {
  try {
    return get_devtools_json(version_url(), PROBE_TIMEOUT_S);
  } catch (const std::exception&) {
    return Json();
  }
}

}  // namespace quorvane
