/*
 * Turns run events into console lines and journal records. Both listeners choose the handling by
 * the event's type with std::visit, and wording that others repeat sits in free functions that
 * return the text without the console's indent or time. The printer keeps no state; the writer
 * holds back a daily-cap verdict until the switch-off event arrives, so both events must reach the
 * same writer in that order. Some events are printed but not journaled, and others the reverse.
 */
#include "run_listeners.h"

#include <type_traits>

#include "console_log.h"
#include "crash_event.h"
#include "day_limits.h"
#include "gates.h"
#include "number_text.h"
#include "state_values.h"

namespace quorvane {

namespace {

// Inherits the call operators of several lambdas and brings them into one overload set, so
// std::visit picks the lambda whose parameter matches the event's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string background_clock_words() {
  return "AVISO: a página do jogo não permite o relógio em segundo plano — mantenha a aba do jogo na frente "
         "(escondida, o saque pode atrasar)";
}

std::string refusal_words(const BetRefused& r) {
  const std::string p = "P" + std::to_string(r.panel);
  // A skipped click shows what the button said, "?" when that is empty; a refusal shows the game's
  // message, or "sem mensagem".
  if (r.skipped)
    return "⚠️ clique de aposta de " + p +
           " não feito (botão: " + (r.message.empty() ? std::string("?") : r.message) + ") → não conta";
  return "⚠️ a casa recusou a aposta de " + p + " (" +
         (r.message.empty() ? std::string("sem mensagem") : r.message) + ") → não conta";
}

std::string crash_event_invalid_words(const CrashEventInvalid& c) {
  // Rebuilt as a crash event without a value, so the wording stays with invalid_crash_event_line;
  // reason and shown text go in the opposite order to CrashEventInvalid's fields.
  return invalid_crash_event_line(CrashEvent{std::nullopt, c.reason, c.shown});
}

std::string start_refused_words(const StartRefused& r) { return "ERRO: " + r.reason; }

std::string page_mismatch_words(const PageMismatch& m) {
  return "⚠️ a página do jogo não corresponde ao esperado (" + m.missing + ") → não aposta até voltar";
}

std::string cloud_stopped_words(const CloudStopped& s) {
  const std::string why = s.reason.empty() ? "sem motivo" : "motivo: " + s.reason;
  return s.paused ? "⏸️ cloud pausou o operator (" + why + ") → não aposta"
                  : "⏹️ cloud desligou o operator (" + why + ") → não aposta";
}

std::string left_pair_words(const LeftPairTaken& t) {
  // Rows count from 0 and the operator reads them from 1: row 0 is "rodada 1".
  const std::string row = std::to_string(t.row + 1);
  const std::string which = "par da execução anterior (rodada " + row + ", R$" + fixed(t.stakes, 2) + ")";
  // The order of these cases matters. An unknown result comes first, whatever `booked` says; then
  // a pair merely recorded; then one still in the game. Both of the latter can lack an outcome, so
  // they must be told apart before a missing outcome is read as "no bet accepted".
  if (t.how == "none")
    return "⚠️ " + which + ": sem como saber o resultado (" + t.detail +
           ") → nada registrado; segue na rodada " + row;
  if (!t.booked)
    return "[engine] " + which + " (" + t.detail +
           (t.pnl_change ? ", R$" + signed_fixed(*t.pnl_change, 2) : std::string()) +
           ") → fica na sessão anterior; não entra no P&L desta";
  if (t.how == "still_out")
    return "[engine] " + which + " ainda no jogo (" + t.detail + ") → liquida no crash da rodada";
  if (!t.outcome)
    return "[engine] " + which + ": nenhuma aposta aceita pela casa (" + t.detail + ") → não conta";
  // The outcome is known to be present here, as the case above returned without it. A missing P&L
  // change is shown as zero.
  return "[engine] " + which + " liquidado (" + t.detail + "): " + outcome_word(*t.outcome) + " pnl=R$" +
         signed_fixed(t.pnl_change.value_or(0.0), 2) + " → P&L R$" + signed_fixed(t.daily_pnl, 2);
}

std::string pair_unknown_words(const PairUnknown& u) {
  return "⚠️ " + u.panels + ": ninguém pôde sacar do alvo ao crash e a casa não mostra saldo → " +
         (u.dropped ? "par não registrado; a rodada segue" : "nada registrado para essa aposta");
}

void ConsolePrinter::on_event(const RunEvent& e) {
  // There is no catch-all here, unlike in the journal writer: an event type added to RunEvent does
  // not compile until it has a case, even an empty one.
  std::visit(
      Overloaded{
          [](const GateEvent& g) {
            if (quiet_verdict(g.verdict)) return;  // journaled only
            const std::string said = gate_words(g.verdict);
            if (!said.empty()) console_print("[" + g.at + "]   " + said);
          },
          [](const CapSwitchOff& s) {
            // A switch-off that worked prints nothing here.
            if (s.failure) console_print("[" + s.at + "]   falha desligando: " + *s.failure);
          },
          [](const BetRefused& r) { console_print("    " + refusal_words(r)); },
          [](const Fault& f) {
            if (f.kind == FaultKind::poll_failed) console_print("[poll] " + f.detail);
            // Without a retry delay nothing is printed, though the journal still records the
            // fault. The cast drops the fraction: 2.9 seconds reads as "2s".
            if (f.kind == FaultKind::stream_reconnect && f.retry_s)
              console_print("[sse] reconectando em " + std::to_string(static_cast<int>(*f.retry_s)) + "s (" +
                            f.detail + ")");
          },
          [](const CooldownStarted& c) {
            const std::string misses = std::to_string(c.misses);
            if (c.timer)
              console_print("[engine] cooldown TIMER " + std::to_string(c.length) + "min ativado (" + misses +
                            " misses consecutivos)");
            else
              console_print("[engine] cooldown SHADOW ativado (" + misses + " misses; precisa de ≥" +
                            std::to_string(c.hits_needed) + " hits em " + std::to_string(c.length) +
                            " sinais)");
          },
          [](const PairSettled& s) {
            // The "pnl" printed is the day's total after this pair, not the pair's own change, and
            // the round index is shown from 1: index 4 reads "round=5".
            console_print("[" + s.at + "] crash " + pad_left(fixed(s.crash, 2), 6) + "x → " +
                          pad_right(outcome_word(s.outcome), 10) +
                          " round=" + std::to_string(s.round_idx + 1) + " pnl=R$" +
                          signed_fixed(s.daily_pnl, 2) + "  [RESOLVED]");
          },
          [](const BalanceChecked& b) {
            // A reading that agrees with the books stays off the console; the journal records both
            // kinds.
            if (b.outcome.mismatch) console_print(balance_mismatch_line(b.outcome));
          },
          [](const GameAwaited&) {
            console_print(
                "  aguardando o jogo: nenhum iframe do Aviator aberto ainda (faça login e abra o jogo no "
                "Brave)");
          },
          [](const GameAttached& a) { console_print("  alvo: iframe Spribe (" + a.url_head + "...)"); },
          [](const BackgroundClockThrottled&) { console_print("  " + background_clock_words()); },
          [](const CrashEventInvalid& c) { console_print(crash_event_invalid_words(c)); },
          [](const PageMismatch& m) { console_print(page_mismatch_words(m)); },
          [](const PageMatchesAgain&) {
            console_print("  ✅ a página do jogo voltou a corresponder ao esperado → volta a apostar");
          },
          [](const CloudStopped& s) { console_print("[" + s.at + "]   " + cloud_stopped_words(s)); },
          [](const StartRefused& r) { console_print(start_refused_words(r)); },
          [](const LeftPairTaken& t) { console_print(left_pair_words(t)); },
          [](const PairUnknown& u) { console_print("    " + pair_unknown_words(u)); },
          [](const RunEnded&) { console_print("encerrando…"); },
          [](const LimitLifted& l) {
            // A kind that is not recognised is printed as it came.
            const auto kind = limit_kind_of(l.kind);
            console_print(std::string("🔓 limite de ") + (kind ? limit_title(*kind) : l.kind.c_str()) +
                          " liberado pelo usuário → volta a apostar");
          },
          // A placement's lines are the placement's own (they follow the page's answers).
          [](const PairProgrammed&) {},
          [](const PairArmed&) {},
      },
      e);
}

RunEventSinkPtr console_and_listeners() {
  // Each call makes a new fanout with its own printer, but the process sink inside it is the
  // shared one, so a listener added to the process hears these events too.
  return std::make_shared<RunEventFanout>(
      std::vector<RunEventSinkPtr>{std::make_shared<ConsolePrinter>(), process_event_sink()});
}

void JournalWriter::on_event(const RunEvent& e) {
  // `journal_` refers to the run's own pointer, which may be set after this listener is made. The
  // copy taken here keeps one journal alive for the whole event. The variable referred to must
  // outlive the writer.
  const JournalPtr journal = journal_;
  if (!journal) return;
  // The generic lambda at the end takes the event types without a case of their own; a lambda
  // naming the exact type is preferred over it. A new event type is therefore left out of the
  // journal without a compile error.
  std::visit(
      Overloaded{
          [&](const GateEvent& g) {
            // Verdicts that let the crash through are not journaled.
            if (g.verdict.allows) return;
            // When the cap leads to a switch-off, the verdict is kept and nothing is written yet.
            // A later one replaces it if no switch-off came between. A cap without that flag is
            // written at once, like other gates.
            if (g.verdict.gate == Gate::daily_cap && flag_set(g.verdict.values, "switches_off")) {
              cap_held_ = g.verdict;
              return;
            }
            // A user limit that stops the day leaves its mark: a restart finds the day stopped.
            note_limit_trip(*journal, g.verdict);
            // The game awaited has its own line from the browser, not the gate's.
            const std::string said = gate_words(g.verdict);
            // An awaited game gives no words for the gate, so the record gets a fixed text instead
            // of an empty reason.
            const bool silent_no_game = g.verdict.gate == Gate::no_game && said.empty();
            journal->gate_held(gate_name(g.verdict.gate), silent_no_game ? "aguardando o jogo" : said);
          },
          [&](const CapSwitchOff& s) {
            // Without a verdict waiting there is nothing to complete, and the event leaves no
            // record.
            if (!cap_held_) return;
            std::string reason = gate_words(*cap_held_);
            // Verdict and failure share one record: the cap's words, then " | falha desligando:
            // timeout" if the failure was "timeout".
            if (s.failure) reason += " | falha desligando: " + *s.failure;
            journal->gate_held(gate_name(Gate::daily_cap), reason);
            // Cleared so that a second switch-off event does not write the same verdict again.
            cap_held_.reset();
          },
          [&](const PairProgrammed& p) { journal->placement(p.row, p.unit, p.p0, p.p1, p.pair_id); },
          [&](const PairArmed& a) { journal->latency(a.latency_ms); },
          [&](const Fault& f) { journal->event(fault_word(f.kind), f.detail); },
          [&](const BetRefused& r) {
            journal->refusal(r.pair_id, r.panel, r.skipped ? "skipped" : "refused", r.message);
          },
          [&](const PairSettled& s) {
            journal->settlement(s.crash, outcome_word(s.outcome), s.pnl_change, s.daily_pnl, s.round_idx,
                                s.cycles_completed, s.pair_id);
          },
          [&](const BalanceChecked& b) {
            journal->balance(b.outcome.balance, b.outcome.house_change, b.outcome.pnl_change,
                             b.outcome.mismatch);
          },
          [&](const RunEnded&) { journal->run_ended(); },
          [&](const CrashEventInvalid& c) {
            journal->event("crash_event_invalid", c.reason + ": " + c.shown);
          },
          [&](const PageMismatch& m) { journal->gate_held(gate_name(Gate::page_mismatch), m.missing); },
          [&](const PageMatchesAgain&) { journal->event("page_mismatch", "a página voltou"); },
          [&](const LeftPairTaken& t) {
            // A pair that was not booked into this run gets an empty outcome and "(sessão
            // anterior)" after its detail, which sets it apart from this run's results.
            journal->left_pair(t.from_run, t.pair_id, t.how, t.booked ? outcome_word(t.outcome) : "",
                               t.pnl_change, t.detail + (t.booked ? "" : " (sessão anterior)"));
          },
          [&](const PairUnknown& u) { journal->event("pair_unknown", u.panels); },
          [](const auto&) {},
      },
      e);
}

}  // namespace quorvane
