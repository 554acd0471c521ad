#include "left_pair.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

#include "number_text.h"
#include "pair_settling_outcomes.h"
#include "pair_settling_rides.h"
#include "round_sequence.h"

namespace quorvane {

namespace {

// Crash values seen before the placement that must line up with the game's own list of recent
// rounds for the round the pair rode to be named.
constexpr size_t RIDE_MATCH = 3;
constexpr double SAME_VALUE = 0.005;
// How long a game frame just attached is given to draw its panels.
constexpr auto FIRST_DRAW_WAIT = std::chrono::seconds(5);

bool placed(const LeftPair& lp, int i) { return i == 0 ? lp.pair.p0_placed : lp.pair.p1_placed; }
double target_of(const LeftPair& lp, int i) { return i == 0 ? lp.pair.t1 : lp.pair.t2; }
double stake_of(const LeftPair& lp, int i) { return i == 0 ? lp.pair.s1 : lp.pair.s2; }

// The crash of the round after the last crash seen before the placement, found in the game's list
// of recent rounds (newest first) by the values seen before it; none when they do not line up at
// exactly one place.
std::optional<double> ride_crash(const std::vector<double>& recent, const std::vector<double>& before) {
  const size_t n = std::min(RIDE_MATCH, before.size());
  if (n == 0) return std::nullopt;
  std::optional<size_t> found;
  for (size_t k = 1; k + n <= recent.size(); ++k) {
    bool match = true;
    for (size_t j = 0; j < n && match; ++j)
      match = std::fabs(recent[k + j] - before[before.size() - 1 - j]) < SAME_VALUE;
    if (!match) continue;
    if (found) return std::nullopt;  // two places: cannot tell which
    found = k;
  }
  if (!found) return std::nullopt;
  return recent[*found - 1];
}

// The bet is still at the house for a round to come or in flight.
bool still_out(const CashoutPeek& p) {
  if (p.button == ButtonState::queued) return true;
  return p.button == ButtonState::cashout && !(p.result && p.result->clicked);
}

bool watched_here(const CashoutPeek& p, double target) {
  return p.watcher && p.watcher->target && std::fabs(*p.watcher->target - target) < SAME_VALUE;
}

std::string panels_text(const bool which[2]) {
  return std::string(which[0] ? "P0" : "") + (which[0] && which[1] ? "+" : "") + (which[1] ? "P1" : "");
}

}  // namespace

LeftPair left_pair_of(const SavedProgress& saved) {
  LeftPair lp;
  const OutPair& o = *saved.progress.pair;
  lp.from_run = saved.run_id;
  lp.pair_id = o.pair_id;
  lp.pair.row = o.row;
  lp.pair.unit = saved.progress.unit;
  lp.pair.s1 = o.stake_p0;
  lp.pair.t1 = o.target_p0;
  lp.pair.s2 = o.stake_p1;
  lp.pair.t2 = o.target_p1;
  lp.pair.p0_placed = o.stake_p0 > 0;
  lp.pair.p1_placed = o.stake_p1 > 0;
  lp.balance_before = o.balance_before;
  return lp;
}

void find_left_pair_outcome(GamePage& page, const SavedProgress& saved, LeftPair& lp) {
  CashoutPeek peek[2];
  bool read = true;
  // A game frame attached a moment ago may still be drawing its first state: read again, a while.
  const auto until = std::chrono::steady_clock::now() + FIRST_DRAW_WAIT;
  for (;;) {
    read = true;
    bool drawn = true;
    try {
      for (int i : {0, 1}) {
        if (!placed(lp, i)) continue;
        peek[i] = page.peek_cashout_state(i);
        drawn = drawn && peek[i].found && peek[i].button != ButtonState::unknown;
      }
    } catch (const std::exception&) {
      read = false;
    }
    if ((read && drawn) || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (read) {
    // Bets still out go on: a watcher that is not there any more (the page was loaded anew) is
    // armed again, and the pair settles at its round's crash like any other.
    bool out = false;
    for (int i : {0, 1}) out = out || (placed(lp, i) && still_out(peek[i]));
    if (out) {
      lp.how = LeftPair::How::still_out;
      lp.frame_generation = page.frame_generation();
      bool rearmed[2] = {false, false};
      for (int i : {0, 1}) {
        if (!placed(lp, i) || watched_here(peek[i], target_of(lp, i))) continue;
        bool on = false;
        if (still_out(peek[i])) {
          try {
            const auto recs = page.arm_cashouts({{i, target_of(lp, i), stake_of(lp, i), true}});
            on = !recs.empty() && recs[0].armed;
          } catch (const std::exception&) {
          }
        }
        (on ? rearmed[i] : lp.unwatched[i]) = true;
      }
      lp.detail = "apostas ainda no jogo";
      if (rearmed[0] || rearmed[1]) lp.detail += "; saque rearmado " + panels_text(rearmed);
      if (lp.unwatched[0] || lp.unwatched[1]) lp.detail += "; sem saque " + panels_text(lp.unwatched);
      return;
    }
    // The same frame: the watchers went on without the operator and their records say what
    // happened; a cash-out click is judged against the crash of the round it rode.
    bool all_watched = true;
    for (int i : {0, 1})
      all_watched = all_watched && (!placed(lp, i) || watched_here(peek[i], target_of(lp, i)));
    if (all_watched) {
      std::optional<std::vector<double>> recent;
      try {
        recent = page.read_recent_crashes();
      } catch (const std::exception&) {
      }
      if (recent) lp.crash = ride_crash(*recent, saved.crashes_before);
      bool decided = true;
      for (int i : {0, 1}) {
        if (!placed(lp, i)) continue;
        const bool clicked = peek[i].result && peek[i].result->clicked;
        if (clicked && !lp.crash) {
          decided = false;
          continue;
        }
        const PanelOutcome o = read_outcome(peek[i], lp.crash.value_or(0.0));
        if (o.kind == PanelOutcome::Kind::cashed || o.kind == PanelOutcome::Kind::lost) {
          lp.counts[i] = true;
          lp.cashed[i] = o.kind == PanelOutcome::Kind::cashed ? o.mult : std::nullopt;
        } else if (o.kind != PanelOutcome::Kind::refused && o.kind != PanelOutcome::Kind::skipped) {
          decided = false;
        }
      }
      if (decided) {
        lp.how = LeftPair::How::watchers;
        lp.detail = "registros dos saques na página";
        if (lp.crash) lp.detail += ", crash " + fixed(*lp.crash, 2) + "x";
        return;
      }
      lp.counts[0] = lp.counts[1] = false;
      lp.cashed[0] = lp.cashed[1] = std::nullopt;
    }
  }
  std::optional<double> now;
  try {
    if (const auto text = page.read_balance()) now = parse_amount_text(*text);
  } catch (const std::exception&) {
  }
  if (lp.balance_before && now) {
    lp.how = LeftPair::How::balance;
    lp.pnl = *now - *lp.balance_before;
    const double stakes = (lp.pair.p0_placed ? lp.pair.s1 : 0) + (lp.pair.p1_placed ? lp.pair.s2 : 0);
    const double full =
        (lp.pair.p0_placed ? lp.pair.s1 * lp.pair.t1 : 0) + (lp.pair.p1_placed ? lp.pair.s2 * lp.pair.t2 : 0);
    lp.all_won = lp.pair.p0_placed && lp.pair.p1_placed && paid_in_full(*lp.pnl, stakes, full);
    lp.detail = "saldo da casa R$" + fixed(*lp.balance_before, 2) + " → R$" + fixed(*now, 2);
    return;
  }
  lp.how = LeftPair::How::none;
  lp.detail = std::string(read ? "página sem os registros dos saques" : "página ilegível") +
              (lp.balance_before ? " e saldo da casa ilegível" : " e sem saldo da casa de antes do par");
}

LeftPairTaken take_left_pair(RunShared& d, const LeftPair& lp, bool book) {
  static const char* const HOW[] = {"still_out", "watchers", "balance", "none"};
  LeftPairTaken t;
  t.from_run = lp.from_run;
  t.pair_id = lp.pair_id;
  t.row = lp.pair.row;
  t.stakes = (lp.pair.p0_placed ? lp.pair.s1 : 0) + (lp.pair.p1_placed ? lp.pair.s2 : 0);
  t.how = HOW[static_cast<int>(lp.how)];
  t.detail = lp.detail;
  t.booked = book;
  StrategyEngine& eng = *d.engine;
  if (!book) {
    // The progression starts afresh: the pair belongs to a session that is over. What the
    // evidence says of it is recorded, not booked.
    if (lp.how == LeftPair::How::balance) {
      t.pnl_change = lp.pnl;
      d.day_book.booked(PairKey{lp.from_run, lp.pair_id}, *lp.pnl);
    } else if (lp.how == LeftPair::How::watchers) {
      // The cash-outs the house took tell the pair's money as a settlement would: the day counts
      // it, though the session does not.
      double pnl = 0.0;
      for (int i = 0; i < 2; ++i) {
        if (!lp.counts[i]) continue;
        pnl += (lp.cashed[i] ? stake_of(lp, i) * *lp.cashed[i] : 0.0) - stake_of(lp, i);
      }
      t.pnl_change = pnl;
      d.day_book.booked(PairKey{lp.from_run, lp.pair_id}, pnl);
    }
    t.daily_pnl = eng.daily_pnl;
    return t;
  }
  const double before = eng.daily_pnl;
  switch (lp.how) {
    case LeftPair::How::still_out:
      eng.mark_bet_placed(lp.pair);
      d.pending = PendingPair{};
      d.pending.id = 0;  // numbered 0 in this run: its own pairs start at 1
      d.day_book.moved(PairKey{lp.from_run, lp.pair_id}, PairKey{0, 0});
      d.pending.balance_before = lp.balance_before;
      d.pending.unwatched[0] = lp.unwatched[0];
      d.pending.unwatched[1] = lp.unwatched[1];
      d.pending.watched_in[0] = d.pending.watched_in[1] = lp.frame_generation;
      break;
    case LeftPair::How::watchers: {
      PlacedPair pair = lp.pair;
      if (!lp.counts[0]) {
        pair.s1 = 0;
        pair.p0_placed = false;
      }
      if (!lp.counts[1]) {
        pair.s2 = 0;
        pair.p1_placed = false;
      }
      if (!pair.p0_placed && !pair.p1_placed) {
        d.day_book.booked(PairKey{lp.from_run, lp.pair_id}, 0.0);  // neither bet was taken by the house
        break;
      }
      eng.mark_bet_placed(pair);
      t.outcome = eng.settle_cashed(lp.cashed[0], lp.cashed[1]);
      break;
    }
    case LeftPair::How::balance:
      eng.mark_bet_placed(lp.pair);
      t.outcome = eng.settle_pnl(*lp.pnl, lp.all_won);
      break;
    case LeftPair::How::none:
      break;  // its row stays; nothing is booked
  }
  if (t.outcome) {
    t.pnl_change = eng.daily_pnl - before;
    d.day_book.booked(PairKey{lp.from_run, lp.pair_id}, *t.pnl_change);
    // Counted as a settlement counts it; a cooldown starts, if at all, with the run's own pairs.
    count_misses(d.cfg_state, *t.outcome);
  }
  t.daily_pnl = eng.daily_pnl;
  return t;
}

}  // namespace quorvane
