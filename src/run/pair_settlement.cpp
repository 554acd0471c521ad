#include "pair_settlement.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "cashout_rule.h"
#include "console_log.h"
#include "number_text.h"
#include "state_values.h"

namespace quorvane {

namespace {

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

}  // namespace

namespace {

enum class CashoutSeen { taken, ignored, unknown, other_round };

double number_or(const Json& v, double dflt) { return v.is_number() ? v.get<double>() : dflt; }

// What the button's leaving the cash-out state says of the watcher's click, given the crash value
// of the round it rode. `left` is the watcher's record of the flight up to the change: the last
// multiplier it read while the cash-out was still offered and how long before the change it first
// showed, the pace of the climb (a first reading some time before, the gap between readings), how
// long after the last click the button was still seen offering the cash-out, and the smallest step
// its reading can tell.
CashoutSeen judge_cashout(const Json& left, double crash) {
  const Json last = member_or_null(left, "mult");
  if (!last.is_number() || last.get<double>() <= 0) return CashoutSeen::unknown;
  const double read = last.get<double>();
  const double tol = std::max(number_or(member_or_null(left, "resolution"), 0.01), 0.01) + 0.01;
  if (crash < read - tol) return CashoutSeen::other_round;  // not the crash of the flight it read
  // Had the crash turned the button back, the flight ended at most the time since that reading
  // (and a gap between readings, for the page drawing late) after it, at the pace it climbed. Twice
  // that for margin; without a pace, 5 %.
  const double base = number_or(member_or_null(left, "base"), 0), base_ms = number_or(member_or_null(left, "base_ms"), 0);
  const double since = number_or(member_or_null(left, "since_ms"), 0), step = number_or(member_or_null(left, "step_ms"), 0);
  double ceiling = read * 1.05;
  if (base > 0 && base < read && base_ms > 0)
    ceiling = read * std::exp(std::log(read / base) / base_ms * 2.0 * (std::max(since, 0.0) + std::max(step, 0.0)));
  if (crash > ceiling + tol) return CashoutSeen::taken;  // the round flew on after the button left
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
        o.kind = Kind::unconfirmed;
        o.mult = to_number(member_or_null(result, "mult"), "mult");
        o.message = "saque clicado junto do crash; a página não diz se a casa o aceitou";
        break;
      case CashoutSeen::other_round:
        o.kind = Kind::unconfirmed;
        o.mult = to_number(member_or_null(result, "mult"), "mult");
        o.message = "saque visto numa rodada que não é a deste crash; a página não diz se a casa o aceitou";
        break;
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
