/*
 * Reads a money amount out of free text and compares how the house balance moved with the booked
 * P&L. settle() adds up P&L changes until a balance reading arrives, compares both changes over
 * that span, then starts the next span from the reading. The first reading only sets the baseline,
 * so it cannot report a mismatch.
 */
#include "balance_check.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "plain_text.h"

namespace quorvane {

std::optional<double> parse_brl_amount(const std::string& text) {
  // The first run of digits, dots and commas, with a leading minus kept.
  size_t i = 0;
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) return std::nullopt;
  // Only a minus directly before the first digit counts.
  const bool negative = i > 0 && text[i - 1] == '-';
  std::string run;
  while (i < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' || text[i] == ','))
    run += text[i++];
  while (!run.empty() && (run.back() == '.' || run.back() == ',')) run.pop_back();
  std::string digits;
  const size_t comma = run.rfind(',');
  if (comma != std::string::npos) {
    // "1.234,50": dots group thousands, the comma is the decimal point.
    for (size_t k = 0; k < comma; ++k)
      if (run[k] != '.' && run[k] != ',') digits += run[k];
    // "1.234,50" ends up as "1234.50", the form strtod reads.
    digits += '.' + run.substr(comma + 1);
  } else {
    const size_t dot = run.rfind('.');
    // Without a comma, a lone dot followed by exactly two digits is the decimal point: "12.50"
    // gives 12.5, but "1.234" gives 1234.
    const bool decimal_dot = dot != std::string::npos && run.size() - dot - 1 == 2 && run.find('.') == dot;
    for (size_t k = 0; k < run.size(); ++k) {
      if (run[k] != '.')
        digits += run[k];
      else if (decimal_dot)
        digits += '.';
    }
  }
  char* end = nullptr;
  const double v = std::strtod(digits.c_str(), &end);
  if (end == digits.c_str()) return std::nullopt;
  return negative ? -v : v;
}

std::optional<BalanceCheck::Outcome> BalanceCheck::settle(double pnl_change, std::optional<double> balance) {
  pnl_since_last_ += pnl_change;
  // The change stays in the running sum for the next reading.
  if (!balance) return std::nullopt;
  Outcome o{*balance, std::nullopt, std::nullopt, false};
  if (last_balance_) {
    o.house_change = *balance - *last_balance_;
    o.pnl_change = pnl_since_last_;
    // The 1e-9 absorbs floating-point rounding, so a difference equal to the tolerance is not
    // flagged.
    o.mismatch = std::fabs(*o.house_change - *o.pnl_change) > BALANCE_TOLERANCE_BRL + 1e-9;
  }
  last_balance_ = balance;
  pnl_since_last_ = 0.0;
  return o;
}

std::string balance_mismatch_line(const BalanceCheck::Outcome& o) {
  return "⚠️ saldo da casa mudou R$" + signed_fixed(o.house_change.value_or(0.0), 2) +
         " mas o operator registrou R$" + signed_fixed(o.pnl_change.value_or(0.0), 2) + " (saldo agora R$" +
         fixed(o.balance, 2) + ")";
}

}  // namespace quorvane
