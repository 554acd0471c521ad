// The cash-out watcher's rule, the operator's own (cashout_rule.h) in the page's words: the first
// multiplier clicked at for a bet at `target` is the target at two decimals less `early`, at two
// decimals, and never below `floor`; a multiplier shown (in steps of 0.01) is due once it
// reaches that.
var __qvoCashoutAt = function (target, early, floor) {
  var cents = function (v) { return Math.round(v * 100) / 100; };
  return Math.max(cents(cents(target) - early), floor);
};
var __qvoCashoutDue = function (mult, at) {
  return mult >= at - 1e-9;
};
