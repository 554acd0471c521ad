/*
 * Sums the P&L booked between two readable balances and compares it with the house's change.
 */
#include "balance_check.h"

#include <cmath>

#include "plain_text.h"

namespace quorvane {

std::optional<BalanceCheck::Outcome> BalanceCheck::settle(double pnl_change, std::optional<double> balance) {
  // Added before the balance is looked at: +2.00 unread, then -0.50 read, checks +1.50.
  pnl_since_last_ += pnl_change;
  if (!balance) return std::nullopt;
  Outcome o{*balance, std::nullopt, std::nullopt, false};
  if (last_balance_) {
    o.house_change = *balance - *last_balance_;
    o.pnl_change = pnl_since_last_;
    // The 1e-9 absorbs rounding noise, so a gap of 0.01 passes.
    o.mismatch = std::fabs(*o.house_change - *o.pnl_change) > BALANCE_TOLERANCE_BRL + 1e-9;
  }
  last_balance_ = balance;
  pnl_since_last_ = 0.0;
  return o;
}

void BalanceCheck::rebase(double balance) {
  last_balance_ = balance;
  // P&L carried from unread settlements is dropped, already inside this balance.
  pnl_since_last_ = 0.0;
}

std::string balance_mismatch_line(const BalanceCheck::Outcome& o) {
  return "⚠️ saldo da casa mudou R$" + signed_fixed(o.house_change.value_or(0.0), 2) +
         " mas o operator registrou R$" + signed_fixed(o.pnl_change.value_or(0.0), 2) + " (saldo agora R$" +
         fixed(o.balance, 2) + ")";
}

}  // namespace quorvane
