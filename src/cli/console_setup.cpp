#include "console_setup.h"

#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>

#include "config.h"
#include "console_log.h"
#include "number_text.h"
#include "settings.h"

namespace quorvane {
namespace {

// Terminal settings to put back should the process be interrupted while the key is
// being typed with echo off.
struct termios g_saved_termios;
volatile sig_atomic_t g_echo_off = 0;

void restore_echo_and_reraise(int sig) {
  if (g_echo_off) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// One line from standard input without its line break; end of input gives what was read
// so far (an empty answer when nothing was).
std::string read_stdin_line(bool* ended = nullptr) {
  std::string line;
  for (;;) {
    const int ch = std::fgetc(stdin);
    if (ch == EOF && ended) *ended = true;
    if (ch == EOF || ch == '\n') break;
    line += static_cast<char>(ch);
  }
  return line;
}

void prompt(const std::string& text);

// Asks with `question` and reads one line; with echo off when standard input is a terminal. The
// echo goes off before the question is shown: what the user types once it is there is neither
// shown nor lost.
std::string read_secret_line(const std::string& question, bool* ended) {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) {
    prompt(question);
    return read_stdin_line(ended);
  }

  struct sigaction on_signal {};
  on_signal.sa_handler = restore_echo_and_reraise;
  sigemptyset(&on_signal.sa_mask);
  struct sigaction old_int {
  }, old_term{}, old_hup{};
  sigaction(SIGINT, &on_signal, &old_int);
  sigaction(SIGTERM, &on_signal, &old_term);
  sigaction(SIGHUP, &on_signal, &old_hup);

  struct termios quiet = g_saved_termios;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  const bool echo_off = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  g_echo_off = echo_off ? 1 : 0;
  prompt(question);

  std::string line = read_stdin_line(ended);

  if (echo_off) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    g_echo_off = 0;
    // The line break typed by the user was not echoed.
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  return line;
}

void prompt(const std::string& text) {
  console_flush();  // the lines before the prompt come first
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The day's loss limit the user owns: the kept value (a key change), else a suggestion, taken
// with Enter; 0 declines it. A number that cannot be read is asked again on a terminal.
std::string decimal_comma_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  for (auto& c : s)
    if (c == '.') c = ',';
  return s;
}

void ask_loss_limit(Json& cfg) {
  const UserLimits kept = user_limits_from(cfg);
  const double offered = kept.loss_brl.value_or(SUGGESTED_LOSS_LIMIT_BRL);
  const bool keeping = kept.loss_brl.has_value() || cfg.contains("daily_loss_limit_brl");
  console_print("");
  console_print("Limite de perda do dia: o operator para de apostar antes que o dia perca mais que isso");
  console_print("(vale mesmo se a cloud mandar outra coisa; libere com quorvane-operator --unlock).");
  for (;;) {
    const std::string shown = keeping && !kept.loss_brl ? std::string("0") : decimal_comma_text(offered);
    prompt("Limite de perda do dia em R$ [" + shown + "] (0 = sem limite): ");
    bool ended = false;
    const std::string answer = trim(read_stdin_line(&ended));
    if (!isatty(STDIN_FILENO)) prompt("\n");
    if (answer.empty()) {
      if (!keeping) cfg["daily_loss_limit_brl"] = offered;
      return;
    }
    const auto v = parse_typed_number(answer);
    if (v && *v >= 0) {
      if (*v < 0.005)
        cfg.erase("daily_loss_limit_brl");
      else
        cfg["daily_loss_limit_brl"] = std::round(*v * 100.0) / 100.0;
      return;
    }
    if (!isatty(STDIN_FILENO) || ended) {
      // Nobody to ask again: the limit offered holds rather than none.
      console_print("não entendi \"" + answer + "\": fica o limite de R$ " + shown + "; mude no config.json");
      cfg["daily_loss_limit_brl"] = keeping && !kept.loss_brl ? Json(0) : Json(offered);
      return;
    }
    console_print("não entendi \"" + answer + "\": digite um valor em reais, como 50 ou 50,00");
  }
}

// How the next starts go: a rehearsal (nothing bet) or real money. A first setup offers the
// rehearsal; a key change offers the choice in use. Only an answer of "r" bets real money.
void ask_start_mode(Json& cfg, bool first) {
  const bool rehearse_now = first || dry_run_from(cfg);
  console_print("");
  console_print("Como começar: E = ensaio (segue o jogo sem apostar; recomendado na primeira vez),");
  console_print("              R = dinheiro de verdade.");
  prompt(std::string("Começar com [") + (rehearse_now ? "E" : "R") + "] (E/R): ");
  const std::string answer = to_lower(trim(read_stdin_line()));
  if (!isatty(STDIN_FILENO)) prompt("\n");
  bool rehearse = rehearse_now;
  if (answer == "r" || answer == "real") rehearse = false;
  if (answer == "e" || answer == "ensaio") rehearse = true;
  // A key change that keeps the choice leaves the record as it was.
  if (first || rehearse != dry_run_from(cfg)) cfg["dry_run"] = rehearse;
  console_print(
      rehearse ? "→ ensaio: nenhuma aposta vai ao jogo. Para apostar de verdade depois: quorvane-operator "
                 "--setup e responda R, ou desmarque \"Ensaio\" no app."
               : "→ dinheiro de verdade: o operator aposta no jogo a cada rodada que os gates deixarem.");
}

}  // namespace

Json first_run_setup(const Json& keep) {
  const std::string rule(60, '=');
  console_print(rule);
  console_print("  Quorvane Cloud Operator — Configuração inicial");
  console_print(rule);
  console_print("");
  const std::string kept = keep_damaged_config();
  if (!kept.empty()) {
    console_print(kept);
    console_print("");
  }
  console_print("Pegue sua api_key em:");
  console_print("  " + DEFAULT_CLOUD_URL + "/  (Admin → seu tenant → revelar key)");
  console_print("");

  std::string key;
  for (;;) {
    bool ended = false;
    key = trim(read_secret_line("Cole a sua api_key: ", &ended));
    if (!key.empty()) break;
    if (!isatty(STDIN_FILENO) || ended) {
      prompt("\n");  // the prompt's line was not ended by an echoed answer
      console_print(
          "ERRO: nenhuma api_key recebida; nada foi salvo. Rode quorvane-operator num terminal e "
          "cole a key quando ele pedir.");
      console_flush();
      throw SetupRefused("nenhuma api_key recebida");
    }
    console_print("a api_key não pode ficar vazia: cole a key do painel da cloud.");
  }
  if (key.compare(0, CLOUD_KEY_PREFIX.size(), CLOUD_KEY_PREFIX) != 0) {
    console_print("aviso: a key normalmente começa com \"" + CLOUD_KEY_PREFIX +
                  "\". Continuando mesmo assim.");
  }

  prompt("URL da cloud [" + DEFAULT_CLOUD_URL + "]: ");
  std::string url = trim(read_stdin_line());
  if (url.empty()) url = DEFAULT_CLOUD_URL;

  Json cfg = keep.is_object() ? keep : Json::object();
  const bool first =
      !cfg.contains("api_key") || !cfg["api_key"].is_string() || cfg["api_key"].get<std::string>().empty();
  cfg["api_key"] = key;
  cfg["cloud_url"] = url;
  ask_loss_limit(cfg);
  ask_start_mode(cfg, first);
  save_config(cfg);
  console_print("");
  console_print("Salvo em " + config_path());
  return cfg;
}

bool ask_on_terminal(const std::string& question) {
  prompt(question + " ");
  const std::string answer = to_lower(trim(read_stdin_line()));
  // An answer that did not come from a terminal was not echoed: end the question's line.
  if (!isatty(STDIN_FILENO)) prompt("\n");
  return answer == "s" || answer == "sim";
}

}  // namespace quorvane
