// The house's balance as a check on the operator's bookkeeping: after each settlement the
// balance the game shows should have moved by exactly the P&L the operator booked.
#pragma once

#include <optional>
#include <string>

namespace quorvane {

// Largest gap, in reais, between the house's change and the operator's that is not a fault.
inline constexpr double BALANCE_TOLERANCE_BRL = 0.01;

// Owned by the crash-stream worker.
class BalanceCheck {
 public:
  struct Outcome {
    double balance;
    std::optional<double> house_change;  // none for the first reading
    std::optional<double> pnl_change;
    bool mismatch = false;
  };

  // One settlement booked `pnl_change`; `balance` is the house's reading taken with no
  // bet in flight (none when unreadable). An unreadable balance skips the check and the
  // P&L carries over to the next reading.
  std::optional<Outcome> settle(double pnl_change, std::optional<double> balance);
  // Takes `balance` as the new starting point, with no bet in flight: money the player put in
  // or took out while the operator was waiting for it.
  void rebase(double balance);

 private:
  std::optional<double> last_balance_;
  double pnl_since_last_ = 0.0;
};

// The console line for a mismatch.
std::string balance_mismatch_line(const BalanceCheck::Outcome& o);

}  // namespace quorvane
