#include "pair_settlement.h"

#include <exception>

#include "cashout_rule.h"
#include "console_log.h"
#include "number_text.h"
#include "state_values.h"

namespace quorvane {

namespace {

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

}  // namespace

PanelOutcome read_outcome(const Json& peek) {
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
    } else {
      o.kind = Kind::cashed;
      o.mult = to_number(member_or_null(result, "mult"), "mult");
    }
  }
  return o;
}

void report_outcome(RunContext& ctx, const PanelOutcome& o, int panel, const Json& result, int64_t pair_id) {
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
    case Kind::skipped:
      ctx.report(BetRefused{pair_id, panel, o.kind == Kind::skipped, o.message});
      break;
    default:
      break;
  }
}

bool paid_in_full(double pnl, double stakes, double full_payout) {
  return pnl + stakes >= full_payout - CASHOUT_EARLY * stakes - 0.01;  // a watcher cashes a little early
}

RefusalGate refusal_gate(RunShared& d, double stakes, std::optional<double> balance, GateVerdict& verdict) {
  verdict = GateVerdict{Gate::refused};
  if (!d.refusal_hold) return RefusalGate::open;
  verdict.values = {{"stakes", stakes}, {"balance", balance ? Json(*balance) : Json()}};
  if (balance) {
    if (*balance + 1e-9 >= stakes) {
      d.refusal_hold = false;
      d.refusal_rounds_held = 0;
      verdict.said = "saldo da casa R$" + fixed(*balance, 2) + " cobre o par de R$" + fixed(stakes, 2) +
                     " → volta a apostar";
      return RefusalGate::covered;
    }
    verdict.allows = false;
    verdict.said = "casa recusou a última aposta; saldo R$" + fixed(*balance, 2) + " não cobre o par de R$" +
                   fixed(stakes, 2) + " → não aposta";
    return RefusalGate::held;
  }
  if (++d.refusal_rounds_held >= REFUSAL_RETRY_ROUNDS) {
    d.refusal_rounds_held = 0;
    return RefusalGate::open;
  }
  verdict.allows = false;
  verdict.values["retry_in"] = REFUSAL_RETRY_ROUNDS - d.refusal_rounds_held;
  verdict.said = "casa recusou a última aposta; saldo ilegível, nova tentativa em " +
                 std::to_string(REFUSAL_RETRY_ROUNDS - d.refusal_rounds_held) + " rodada(s) → não aposta";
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
