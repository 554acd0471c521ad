#include "pair_settlement.h"

#include <algorithm>
#include <exception>

#include "console_log.h"
#include "number_text.h"
#include "state_values.h"

namespace quorvane {

namespace {

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// How far under its target a watcher may cash (it clicks within 0.03 of it).
constexpr double TARGET_READ_TOLERANCE = 0.03;

}  // namespace

namespace {

enum class CashoutSeen { taken, ignored, unknown, other_round };

// What the button's leaving the cash-out state says of the watcher's click, given the crash value
// of the round it rode. `left` is the watcher's record of the flight up to the change: the last
// multiplier it read while the cash-out was still offered, the one before, how long after the last
// click the button was still seen offering it, and the smallest step its reading can tell.
CashoutSeen judge_cashout(const Json& left, double crash) {
  const Json last = member_or_null(left, "mult");
  if (!last.is_number()) return CashoutSeen::unknown;
  const double read = last.get<double>();
  const Json prev = member_or_null(left, "prev");
  const Json res = member_or_null(left, "resolution");
  // One tick of the flight, or what the reading cannot resolve, and the crash's own rounding.
  const double step = prev.is_number() ? std::max(0.0, read - prev.get<double>()) : 0.0;
  const double tol = std::max(step, res.is_number() ? res.get<double>() : 0.01) + 0.01;
  if (crash > read + tol) return CashoutSeen::taken;  // the round flew on after the button left
  if (crash < read - tol) return CashoutSeen::other_round;  // not the crash of the flight it read
  const Json quiet = member_or_null(left, "quiet_ms"), confirm = member_or_null(left, "confirm_ms");
  if (quiet.is_number() && confirm.is_number() && quiet.get<double>() >= confirm.get<double>())
    return CashoutSeen::ignored;
  return CashoutSeen::unknown;
}

}  // namespace

PanelOutcome read_outcome(const Json& peek, double crash) {
  using Kind = PanelOutcome::Kind;
  PanelOutcome o;
  const Json debug = member_or_null(peek, "debug");
  if (!truthy(member_or_null(peek, "found")) || !debug.is_object()) {
    o.kind = Kind::unreadable;
    return o;
  }
  // The bet click watches for its bet too, from the moment it goes.
  if (!truthy(member_or_null(debug, "accepted")) && !truthy(member_or_null(peek, "click_accepted"))) {
    const std::string click = text_or_empty(member_or_null(peek, "click"));
    if (click == "skipped" || click == "cancelled") {
      o.kind = Kind::skipped;
      o.message = click == "skipped" ? text_or_empty(member_or_null(peek, "click_seen")) : "cancelado";
    } else {
      o.kind = Kind::refused;
      o.message = text_or_empty(member_or_null(debug, "refusal"));
      if (o.message.empty()) o.message = text_or_empty(member_or_null(peek, "click_refusal"));
    }
    return o;
  }
  const Json result = member_or_null(peek, "result");
  o.kind = Kind::lost;
  if (truthy(member_or_null(result, "clicked"))) {
    const Json booked = member_or_null(result, "booked");
    if (booked.is_boolean() && !booked.get<bool>()) {
      o.message = text_or_empty(member_or_null(result, "refusal"));
      return o;
    }
    switch (judge_cashout(member_or_null(result, "left"), crash)) {
      case CashoutSeen::taken:
        o.kind = Kind::cashed;
        o.mult = to_number(member_or_null(result, "mult"), "mult");
        break;
      case CashoutSeen::ignored:
        break;
      case CashoutSeen::unknown:
        o.kind = Kind::unreadable;
        o.message = "saque clicado junto do crash; a página não diz se a casa o aceitou";
        break;
      case CashoutSeen::other_round:
        o.kind = Kind::unreadable;
        o.message = "saque visto numa rodada que não é a deste crash; a página não diz se a casa o aceitou";
        break;
    }
  }
  return o;
}

std::string refused_line(int panel, const std::string& message) {
  return "    ⚠️ a casa recusou a aposta de P" + std::to_string(panel) + " (" +
         (message.empty() ? std::string("sem mensagem") : message) + ") → não conta";
}

void print_outcome(const PanelOutcome& o, int panel, const Json& result) {
  using Kind = PanelOutcome::Kind;
  const std::string p = "P" + std::to_string(panel);
  switch (o.kind) {
    case Kind::cashed:
      console_print("    [" + p + " cashout] clicked @ " + fixed(*o.mult, 2) +
                    "× (target=" + plain_member(result, "target") + ")");
      break;
    case Kind::lost:
      if (truthy(member_or_null(result, "clicked"))) {
        console_print("    [" + p + " cashout] ⚠️ saque não aceito pela casa (" +
                      (o.message.empty() ? std::string("sem mensagem") : o.message) + ") → perdida");
      } else if (truthy(member_or_null(result, "timeout"))) {
        const Json debug = member_or_null(result, "debug");
        console_print("    [" + p + " cashout] TIMEOUT — last_mult=" + plain_member(debug, "last_mult") +
                      " ticks=" + plain_member(debug, "ticks"));
      }
      break;
    case Kind::refused:
      console_print(refused_line(panel, o.message));
      break;
    case Kind::skipped:
      console_print("    ⚠️ clique de aposta de " + p + " não feito (botão: " +
                    (o.message.empty() ? std::string("?") : o.message) + ") → não conta");
      break;
    default:
      break;
  }
}

bool paid_in_full(double pnl, double stakes, double full_payout) {
  return pnl + stakes >= full_payout - TARGET_READ_TOLERANCE * stakes - 0.01;
}

RefusalGate refusal_gate(RunShared& d, double stakes, std::optional<double> balance, const std::string& ts) {
  if (!d.refusal_hold) return RefusalGate::open;
  if (balance) {
    if (*balance + 1e-9 >= stakes) {
      d.refusal_hold = false;
      d.refusal_rounds_held = 0;
      console_print("[" + ts + "]   saldo da casa R$" + fixed(*balance, 2) + " cobre o par de R$" +
                    fixed(stakes, 2) + " → volta a apostar");
      return RefusalGate::covered;
    }
    console_print("[" + ts + "]   casa recusou a última aposta; saldo R$" + fixed(*balance, 2) +
                  " não cobre o par de R$" + fixed(stakes, 2) + " → não aposta");
    return RefusalGate::held;
  }
  if (++d.refusal_rounds_held >= REFUSAL_RETRY_ROUNDS) {
    d.refusal_rounds_held = 0;
    return RefusalGate::open;
  }
  console_print("[" + ts + "]   casa recusou a última aposta; saldo ilegível, nova tentativa em " +
                std::to_string(REFUSAL_RETRY_ROUNDS - d.refusal_rounds_held) + " rodada(s) → não aposta");
  return RefusalGate::held;
}

std::optional<double> read_house_balance(RunContext& ctx) {
  try {
    if (!ctx.page) return std::nullopt;
    const auto text = ctx.page->read_balance();
    if (text) return parse_amount_text(*text);
  } catch (const std::exception&) {
    // An unreadable balance is no balance.
  }
  return std::nullopt;
}

}  // namespace quorvane
