/*
 * Checks in stages whether the game can be read through Brave's debugging interface, and logs each
 * finding with steps to put it right. diagnostic_worker() fetches the open targets, takes the
 * first one with a game URL, probes it and passes the probe to report(), which gives the verdict.
 * Each stage needs the one before it, so a failed stage logs its advice and returns. Standard
 * exceptions from the fetch and the probe end up as log lines.
 */
#include "diagnostic.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "devtools_targets.h"
#include "page_check.h"
#include "page_map.h"
#include "utf8_head.h"

namespace quorvane::gui {
namespace {

using S = ReportStyle;

// An integer count of the probe result; 0 when absent, null or not a number.
long long count_of(const Json& probe, const char* key) {
  auto it = probe.find(key);
  if (it == probe.end() || !it->is_number()) return 0;
  // A number stored as floating point is cut to its whole part, so 2.0 counts as 2 and 2.7 as 2 as
  // well.
  return it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
}

// A missing key and a null both give empty text, which report() shows as a balance not found or no
// active tab.
std::string text_of(const Json& probe, const char* key) {
  auto it = probe.find(key);
  if (it == probe.end() || it->is_null()) return "";
  return plain(*it);
}

// Unlike text_of(), this falls back only when the key is missing; a null value goes through
// plain() like any other.
std::string member_text(const Json& obj, const char* key, const std::string& absent) {
  auto it = obj.find(key);
  if (it == obj.end()) return absent;
  return plain(*it);
}

// Logs every count first, coloured by its own threshold, and then a single verdict. The thresholds
// here only choose colours: a changed minimum alters how its line looks, not whether the check
// passes.
void report(const ReportLog& log, const Json& probe, const PageMap& map) {
  const long long payouts = count_of(probe, "payouts");
  const long long bet = count_of(probe, "bet_buttons");
  const long long stake = count_of(probe, "stake_inputs");
  const long long target = count_of(probe, "target_inputs");
  const long long cashout = count_of(probe, "cashout_buttons");
  const std::string balance = text_of(probe, "balance");
  const std::string tabs = text_of(probe, "active_tabs");
  const auto n = [](long long v) { return std::to_string(v); };

  log("", S::mut);
  log("  Histórico (" + map.selector("recent_crashes") + "):", S::mut);
  log("    " + n(payouts) + " elementos", payouts >= 1 ? S::ok : S::err);
  log("  Painéis Aposta (" + map.selector("bet_button") + "):", S::mut);
  log("    " + n(bet) + " botões  (precisa ≥ 2)", bet >= 2 ? S::ok : S::err);
  log("  Inputs Stake / Target:", S::mut);
  log("    Stake: " + n(stake) + "    Target: " + n(target) + "  (precisa ≥ 2 cada)",
      stake >= 2 && target >= 2 ? S::ok : S::err);
  log("  Cashout buttons (" + map.selector("cashout_button") + "):", S::mut);
  log("    " + n(cashout) + " botões", cashout >= BET_PANELS ? S::ok : S::err);
  log("  Aba ativa:", S::mut);
  log("    " + (tabs.empty() ? std::string("(nenhuma)") : tabs), S::mut);
  log("  Saldo da casa (Voreda/7K):", S::mut);
  log("    " + (balance.empty() ? std::string("(NÃO ENCONTRADO — provável que esteja deslogado)") : balance),
      balance.empty() ? S::err : S::ok);
  log("", S::mut);

  // The verdict comes from quick_look_passed() and not from the colours above, so the two have to
  // be kept in step when a requirement changes.
  if (quick_look_passed(probe)) {
    log("✅ TUDO OK — operator deve apostar normalmente.", S::ok);
    log("   Se ainda assim não apostar, o problema é de timing ou estratégia.", S::mut);
    return;
  }
  log("❌ PROBLEMA DETECTADO", S::err);
  log("", S::mut);
  log("Como resolver (em ordem):", S::hl);
  // Only the first matching cause gets advice, in the order login, game loaded, betting tab. With
  // no balance and no payouts, for example, the user is told to log in and to run the check again.
  // Too few stake, target or cashout elements alone end in the last branch.
  if (balance.empty()) {
    log("  1. Vai na janela do Brave que o operator abriu.", S::mut);
    log("  2. Faz LOGIN na Voreda/7K (botão \"Entrar\" no canto superior direito).", S::mut);
    log("  3. Espera o saldo aparecer no canto.", S::mut);
    log("  4. Roda o diagnóstico de novo.", S::mut);
  } else if (payouts == 0) {
    log("  1. Iframe da Spribe parece em estado errado.", S::mut);
    log("  2. Reload na página (Cmd+R) e clica JOGAR no Aviator.", S::mut);
    log("  3. Roda o diagnóstico de novo.", S::mut);
  } else if (bet < 2) {
    log("  1. Confere a aba ativa: precisa ser \"Aposta\" (manual), não \"Automático\".", S::mut);
    log("  2. Clica na aba \"Aposta\" no Aviator.", S::mut);
    log("  3. Roda o diagnóstico de novo.", S::mut);
  } else {
    log("  Algo inesperado. Manda print pro suporte.", S::mut);
  }
}

}  // namespace

void diagnostic_worker(const ReportLog& log) {
  const std::string base = devtools_base_url();
  log("Verificando Brave em " + base + " ...", S::mut);

  Json targets;
  try {
    targets = fetch_devtools_targets(3.0);
  } catch (const std::exception& e) {
    log("  ✗ Brave NÃO respondeu: " + std::string(e.what()), S::err);
    log("", S::mut);
    log("Como resolver:", S::hl);
    log("  • Ative o operator (botão se ele estiver desligado), ele abre o Brave automaticamente.", S::mut);
    log("  • Se o Brave já está aberto sem CDP, feche TODAS as janelas dele e ative de novo.", S::mut);
    return;
  }
  log("  ✓ Brave respondeu (" + std::to_string(targets.size()) + " alvos abertos)", S::ok);

  // Points into targets, which therefore must stay unchanged until the probe below has read the
  // frame's address.
  const Json* frame = nullptr;
  for (const auto& t : targets) {
    if (t.is_object() && is_game_url(member_text(t, "url", ""))) {
      frame = &t;
      break;
    }
  }
  if (!frame) {
    log("  ✗ Iframe da Spribe NÃO encontrado nos alvos do Brave", S::err);
    log("", S::mut);
    log("Como resolver:", S::hl);
    log("  • Vá na janela do Brave e CLIQUE em \"JOGAR\" no Aviator pra carregar o jogo.", S::mut);
    log("  • Confirme que está logado na Voreda/7K (saldo no canto).", S::mut);
    log("  • Depois rode o diagnóstico de novo.", S::mut);
    // Collected only when no game frame was found, so the user can see which tabs Brave has open;
    // at most five are listed.
    std::vector<std::string> pages;
    for (const auto& t : targets)
      if (t.is_object() && t.contains("type") && t["type"] == "page")
        pages.push_back(member_text(t, "url", "?"));
    if (!pages.empty()) {
      log("", S::mut);
      log("Abas encontradas:", S::mut);
      for (size_t i = 0; i < pages.size() && i < 5; ++i) log("  · " + utf8_head(pages[i], 80), S::mut);
    }
    return;
  }

  log("  ✓ Iframe Spribe encontrado", S::ok);
  log("    " + utf8_head(member_text(*frame, "url", ""), 90), S::mut);
  log("", S::mut);
  log("Inspecionando o conteúdo do iframe ...", S::mut);

  // The quick look does not know the house: today's game's selectors, any balance.
  const PageMap map;
  // Declared outside the try so that report() can run after it. An exception thrown by report()
  // itself is not caught here and reaches the caller.
  Json probe;
  try {
    probe = probe_game_frame(member_text(*frame, "webSocketDebuggerUrl", ""), map);
  } catch (const std::exception& e) {
    log("  ✗ Erro ao inspecionar iframe: " + std::string(e.what()), S::err);
    return;
  }
  report(log, probe, map);
}

}  // namespace quorvane::gui
