#include "pair_settling_outcomes.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "cashout_rule.h"
#include "console_log.h"
#include "number_text.h"

namespace quorvane {

namespace {

enum class CashoutSeen { taken, ignored, unknown, other_round };

// Without the pace of the flight, the highest the round could have reached when the crash turned
// the button back: this much above the reading (5 %).
constexpr double PACELESS_CEILING = 1.05;

// What the button's leaving the cash-out state says of the watcher's click, given the crash value
// of the round it rode (see CashoutLeft for what the watcher recorded of the flight up to then).
CashoutSeen judge_cashout(const std::optional<CashoutLeft>& left, double crash) {
  if (!left || !left->mult || *left->mult <= 0) return CashoutSeen::unknown;
  const double read = *left->mult;
  const double tol = std::max(left->resolution.value_or(0.01), 0.01) + 0.01;
  if (crash < read - tol) return CashoutSeen::other_round;  // not the crash of the flight it read
  // Had the crash turned the button back, the flight ended at most the time since that reading
  // (and a gap between readings, for the page drawing late) after it, at the pace it climbed. Twice
  // that for margin; without a pace, PACELESS_CEILING.
  const double base = left->base.value_or(0), base_ms = left->base_ms.value_or(0);
  const double since = left->since_ms.value_or(0), step = left->step_ms.value_or(0);
  double ceiling = read * PACELESS_CEILING;
  if (base > 0 && base < read && base_ms > 0)
    ceiling =
        read * std::exp(std::log(read / base) / base_ms * 2.0 * (std::max(since, 0.0) + std::max(step, 0.0)));
  if (crash > ceiling + tol) return CashoutSeen::taken;  // the round flew on after the button left
  if (left->quiet_ms && left->confirm_ms && *left->quiet_ms >= *left->confirm_ms) return CashoutSeen::ignored;
  return CashoutSeen::unknown;
}

}  // namespace

PanelOutcome read_outcome(const CashoutPeek& peek, double crash) {
  using Kind = PanelOutcome::Kind;
  PanelOutcome o;
  if (!peek.found || !peek.watcher) {
    o.kind = Kind::unreadable;
    return o;
  }
  // The bet click watches for its bet too, from the moment it goes.
  if (!peek.watcher->accepted && !peek.click_accepted) {
    if (peek.click == BetClickState::skipped || peek.click == BetClickState::cancelled) {
      o.kind = Kind::skipped;
      o.message = peek.click == BetClickState::skipped ? peek.click_seen : "cancelado";
    } else {
      o.kind = Kind::refused;
      o.message = peek.watcher->refusal;
      if (o.message.empty()) o.message = peek.click_refusal;
    }
    return o;
  }
  o.kind = Kind::lost;
  const auto& result = peek.result;
  if (result && result->clicked) {
    const CashoutSeen seen = judge_cashout(result->left, crash);
    // Clicked again after a click the game left unanswered: unless the button went on offering
    // the cash-out after the last click until the crash (the house took none), which one it took
    // the page does not say once the last was refused or made at another multiplier.
    if (seen != CashoutSeen::ignored && result->unanswered && result->mult &&
        (result->refused || *result->unanswered != *result->mult)) {
      o.kind = Kind::unconfirmed;
      o.mult = result->unanswered;
      o.message = "saque clicado de novo a " + fixed(*result->mult, 2) + "× sem resposta ao de " +
                  fixed(*result->unanswered, 2) + "×; a página não diz qual a casa aceitou";
      return o;
    }
    if (result->refused) {
      o.message = result->refusal;
      return o;
    }
    switch (seen) {
      case CashoutSeen::taken:
        o.kind = Kind::cashed;
        o.mult = result->mult;
        break;
      case CashoutSeen::ignored:
        break;
      case CashoutSeen::unknown:
        o.kind = Kind::unconfirmed;
        o.mult = result->mult;
        o.message = "saque clicado junto do crash; a página não diz se a casa o aceitou";
        break;
      case CashoutSeen::other_round:
        o.kind = Kind::unconfirmed;
        o.mult = result->mult;
        o.message = "saque visto numa rodada que não é a deste crash; a página não diz se a casa o aceitou";
        break;
    }
  }
  return o;
}

void report_outcome(RunContext& ctx, const PanelOutcome& o, int panel,
                    const std::optional<WatcherReading>& result, int64_t pair_id) {
  using Kind = PanelOutcome::Kind;
  const std::string p = "P" + std::to_string(panel);
  auto shown = [](const std::optional<PageNumber>& n) { return n ? n->text : EMPTY_MARKER; };
  switch (o.kind) {
    case Kind::cashed:
      console_print("    [" + p + " cashout] clicked @ " + fixed(*o.mult, 2) +
                    "× (target=" + shown(result ? result->target : std::nullopt) + ")");
      break;
    case Kind::lost:
      if (result && result->clicked) {
        console_print("    [" + p + " cashout] ⚠️ saque não aceito pela casa (" +
                      (o.message.empty() ? std::string("sem mensagem") : o.message) + ") → perdida");
      } else if (result && result->timeout) {
        console_print("    [" + p + " cashout] TIMEOUT — last_mult=" + shown(result->last_mult) +
                      " ticks=" + shown(result->ticks));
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

}  // namespace quorvane
