#include "page_check_run.h"

#include <fstream>

#include "console_log.h"

namespace quorvane {

PageCheckResult read_page_check(BraveController& brave, const PageCheckOptions& opts) {
  PageCheckResult r;
  r.input.devtools = BraveController::devtools_version();
  r.input.waited_s = opts.game_wait_s;
  if (!brave.on_game_frame()) {
    console_print("  aguardando o jogo (até " + std::to_string(static_cast<int>(opts.game_wait_s)) + " s)…");
    brave.wait_for_game_frame(opts.game_wait_s, opts.stop);
  }
  if (brave.on_game_frame()) {
    r.input.frame_url = brave.attached_url();
    try {
      r.input.survey = brave.survey_page();
    } catch (const std::exception& e) {
      r.input.survey = Json{{"ok", false}, {"msg", e.what()}};
    }
    try {
      r.input.clock_mode = brave.page_clock_mode();
    } catch (const std::exception&) {
    }
  }
  r.check = page_check(r.input, brave.page_map());
  return r;
}

bool run_page_check(BraveController& brave, const PageCheckOptions& opts) {
  const PageCheckResult r = read_page_check(brave, opts);
  console_print("");
  console_print("verificação da página do jogo:");
  for (const auto& line : r.check.lines) console_print(check_line_text(line));
  const auto missing = r.check.missing();
  if (missing.empty()) {
    console_print("resultado: a página tem tudo que a aposta precisa.");
  } else {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    console_print("resultado: falta o que a aposta precisa (" + names +
                  ") → o operator não apostaria nesta página.");
  }
  bool saved = true;
  if (!opts.save_path.empty()) {
    std::ofstream f(opts.save_path, std::ios::binary | std::ios::trunc);
    f << page_check_report(r.input, r.check, brave.page_map()).dump(2) << "\n";
    f.close();
    saved = static_cast<bool>(f);
    if (saved)
      console_print("relatório salvo em " + opts.save_path +
                    " (sem cookies, tokens, nomes nem os dígitos do saldo) — envie este arquivo ao suporte.");
    else
      console_print("ERRO: não foi possível salvar o relatório em " + opts.save_path);
  }
  return missing.empty() && saved;
}

}  // namespace quorvane
