#include "pair_settling_rides.h"

#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "console_log.h"

namespace quorvane {

namespace {

// How far a watcher's reading may pass the crash value of the flight it was taken in (the
// engine's own allowance for a cashed multiplier).
constexpr double MULT_READ_TOLERANCE = 0.1;
// The longest the page may go on showing a finished round's cash-out before its redraw.
constexpr auto REDRAW_WAIT = std::chrono::milliseconds(1500);
constexpr auto REDRAW_POLL = std::chrono::milliseconds(50);

// The panel's button offers the cash-out of a bet in flight.
bool shows_cashout(const CashoutPeek& peek) { return peek.button == ButtonState::cashout; }

bool watcher_clicked(const CashoutPeek& peek) { return peek.result && peek.result->clicked; }

// The last multiplier the watcher read in the flight its bet rode (its click's when it clicked).
std::optional<double> flight_mult(const CashoutPeek& peek) {
  if (watcher_clicked(peek) && peek.result->mult) return peek.result->mult;
  if (peek.watcher && peek.watcher->flight_mult) return peek.watcher->flight_mult;
  return std::nullopt;
}

}  // namespace

// The panel's button offers to cancel: its bet waits for a round that has not flown yet. So
// does a bet its watcher has not seen yet whose jittered click is still to come.
bool waits_for_round(const CashoutPeek& peek) {
  if (peek.watcher && peek.watcher->bet == WatcherBet::armed && !peek.result &&
      peek.click == BetClickState::scheduled)
    return true;
  return peek.button == ButtonState::queued;
}

// Whether the panel's bet rode the round that crashed at `value`. A bet still in flight rides a
// later round (the crash event came late) -- unless the page only has not redrawn the finished
// round yet, which it does within REDRAW_WAIT; a frozen cash-out is that, a rising one is a
// flight. A bet read at a multiplier past `value` flew in another round, and so did one whose
// flight ended short of a target that `value` reached. `peek` is refreshed.
Ride which_round(GamePage& page, int panel, CashoutPeek& peek, double value) {
  const bool clicked_before = watcher_clicked(peek);
  const auto first = flight_mult(peek);
  const auto until = std::chrono::steady_clock::now() + REDRAW_WAIT;
  bool waited = false;
  while (shows_cashout(peek) && !watcher_clicked(peek)) {
    const auto m = flight_mult(peek);
    if (m && (*m > value + MULT_READ_TOLERANCE || (first && *m > *first))) return Ride::flying;
    if (std::chrono::steady_clock::now() >= until) return Ride::flying;
    std::this_thread::sleep_for(REDRAW_POLL);
    peek = page.peek_cashout_state(panel);
    waited = true;
  }
  if (waited && !clicked_before && watcher_clicked(peek)) return Ride::flying;  // it was live
  const auto m = flight_mult(peek);
  if (m && *m > value + MULT_READ_TOLERANCE) return Ride::flown_later;
  // The watcher saw its bet's flight end without reaching the target, and this round reached it:
  // that flight was another round's (one too short to watch ends as well).
  if (!watcher_clicked(peek) && peek.watcher && peek.watcher->bet == WatcherBet::ended &&
      peek.watcher->target && value >= *peek.watcher->target)
    return Ride::flown_later;
  return Ride::this_round;
}

namespace {

// The pair's bets ride a later round than the one that crashed: it waits for that round's
// crash. One in flight always waits (it cannot be withdrawn); one found only by its multiplier
// waits once. Returns true when the pair is held (no new pair on this crash).
bool hold_later_pair(RunContext& ctx, Ride r0, Ride r1, const std::string& ts) {
  const bool l0 = r0 != Ride::this_round, l1 = r1 != Ride::this_round;
  if (!l0 && !l1) return false;
  const bool flying = r0 == Ride::flying || r1 == Ride::flying;
  auto run = ctx.run.lock();
  if (!flying && run->pending.rode_later) return false;
  if (!flying) run->pending.rode_later = true;
  if (flying) run->pending.flying_holds += 1;
  const std::string which = std::string(l0 ? "P0" : "") + (l0 && l1 ? "+" : "") + (l1 ? "P1" : "");
  console_print("[" + ts + "]   aposta " + which +
                " voa numa rodada seguinte → liquida no crash dessa rodada; não aposta");
  return true;
}

// What became of a pair some of whose bets are still queued at a crash.
struct QueuedPair {
  // Kept for a later crash, its stakes still out: the first time it is seen queued, and whenever
  // a queued bet could not be withdrawn (it may yet ride: nothing is booked before it does).
  bool held = false;
  bool withdrawn[2] = {false, false};  // bets taken back from the queue: no longer in the pair
};

// The pair's bets `q0`/`q1` are still queued at this crash (the bets were clicked after take-off).
// The first time, the pair waits for the round it rides; the second time the queued bets are
// withdrawn in the page. A bet that rode is never given up with the queued one.
QueuedPair hold_queued_pair(RunContext& ctx, GamePage& page, bool q0, bool q1, const std::string& ts) {
  QueuedPair out;
  const std::string which = std::string(q0 ? "P0" : "") + (q0 && q1 ? "+" : "") + (q1 ? "P1" : "");
  {
    auto run = ctx.run.lock();
    if (!run->pending.was_queued) {
      run->pending.was_queued = true;
      out.held = true;
      console_print("[" + ts + "]   aposta " + which +
                    " ainda na fila do jogo → liquida na rodada em que voar; não aposta");
      return out;
    }
  }
  std::string done;
  for (int i : {0, 1}) {
    if (!(i == 0 ? q0 : q1)) continue;
    bool ok = false;
    try {
      page.cancel_bet_click(i);  // a click still to come would queue it again
      ok = page.cancel_queued_bet(i).withdrawn;
    } catch (const std::exception&) {
    }
    out.withdrawn[i] = ok;
    out.held = out.held || !ok;
    done += std::string(done.empty() ? "" : ", ") + "P" + std::to_string(i) +
            (ok ? " cancelada" : " não cancelada");
  }
  if (out.held) {
    // A bet left in the queue may still ride: the pair waits for it, and tries again next crash.
    console_print("[" + ts + "]   ⚠️ aposta " + which + " ainda na fila após outra rodada (" + done +
                  ") → o par espera a rodada em que voar; não aposta");
    return out;
  }
  console_print("[" + ts + "]   aposta " + which + " ainda na fila após outra rodada → abandonada (" + done +
                "); não aposta");
  return out;
}

}  // namespace

PairRide ride_of_pair(RunContext& ctx, GamePage& page, bool read0, bool read1, double value,
                      const std::string& ts) {
  PairRide ride;
  const CashoutPeek peek0 = read0 ? page.peek_cashout_state(0) : CashoutPeek{};
  const CashoutPeek peek1 = read1 ? page.peek_cashout_state(1) : CashoutPeek{};
  const bool w0 = waits_for_round(peek0), w1 = waits_for_round(peek1);
  if (w0 || w1) {
    const QueuedPair queued = hold_queued_pair(ctx, page, w0, w1, ts);
    read0 = read0 && !queued.withdrawn[0];
    read1 = read1 && !queued.withdrawn[1];
    if (queued.held) {
      ride.verdict = RideVerdict::held;
      return ride;
    }
    if (!read0 && !read1) {
      ride.verdict = RideVerdict::given_up;
      auto run = ctx.run.lock();
      run->engine->drop_pending();
      run->pending = PendingPair{};
      return ride;
    }
  }
  ride.read0 = read0;
  ride.read1 = read1;
  ride.now0 = peek0;
  ride.now1 = peek1;
  const Ride r0 = read0 ? which_round(page, 0, ride.now0, value) : Ride::this_round;
  const Ride r1 = read1 ? which_round(page, 1, ride.now1, value) : Ride::this_round;
  if ((r0 == Ride::flying || r1 == Ride::flying) &&
      ctx.run.lock()->pending.flying_holds >= FROZEN_HOLD_CRASHES) {
    // A cash-out on screen through that many crashes is a frozen page: reload it, as a user
    // would, and settle without its watchers.
    const std::string which = std::string(r0 == Ride::flying ? "P0" : "") +
                              (r0 == Ride::flying && r1 == Ride::flying ? "+" : "") +
                              (r1 == Ride::flying ? "P1" : "");
    console_print("[" + ts + "]   ⚠️ saque de " + which + " parado há " +
                  std::to_string(FROZEN_HOLD_CRASHES) + " crashes → recarrega a página da casa");
    ride.verdict = RideVerdict::frozen;
    ride.reloaded = page.reload_game();
    if (!ride.reloaded) console_print("    ⚠️ o jogo não voltou após recarregar a página");
    return ride;
  }
  if (hold_later_pair(ctx, r0, r1, ts)) ride.verdict = RideVerdict::held;
  return ride;
}

}  // namespace quorvane
