#include "pair_rides.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "console_log.h"
#include "page_records.h"
#include "state_values.h"

namespace quorvane {

namespace {

// How far a watcher's reading may pass the crash value of the flight it was taken in (the
// engine's own allowance for a cashed multiplier).
constexpr double MULT_READ_TOLERANCE = 0.1;
// The longest the page may go on showing a finished round's cash-out before its redraw.
constexpr auto REDRAW_WAIT = std::chrono::milliseconds(1500);
constexpr auto REDRAW_POLL = std::chrono::milliseconds(50);

// The panel's button offers the cash-out of a bet in flight.
bool shows_cashout(const Json& peek) {
  const Json text = member_or_null(peek, "text");
  if (!text.is_string()) return false;
  std::string low = text.get<std::string>();
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* w : {"cashout", "sacar", "saque", "retirar"})
    if (low.find(w) != std::string::npos) return true;
  return false;
}

bool watcher_clicked(const Json& peek) { return truthy(member_or_null(watcher_result(peek), "clicked")); }

// The last multiplier the watcher read in the flight its bet rode (its click's when it clicked).
std::optional<double> flight_mult(const Json& peek) {
  const Json result = watcher_result(peek);
  if (truthy(member_or_null(result, "clicked"))) {
    const Json m = member_or_null(result, "mult");
    if (m.is_number()) return m.get<double>();
  }
  const Json m = member_or_null(member_or_null(peek, "debug"), "flight_mult");
  if (m.is_number()) return m.get<double>();
  return std::nullopt;
}

}  // namespace

// The panel's button offers to cancel: its bet waits for a round that has not flown yet. So
// does a bet its watcher has not seen yet whose jittered click is still to come.
bool waits_for_round(const Json& peek) {
  const Json bet = member_or_null(member_or_null(peek, "debug"), "bet");
  const Json click = member_or_null(peek, "click");
  if (bet.is_string() && bet.get<std::string>() == "armed" && !truthy(member_or_null(peek, "result")) &&
      click.is_string() && click.get<std::string>() == "scheduled")
    return true;
  const Json text = member_or_null(peek, "text");
  if (!text.is_string()) return false;
  std::string low = text.get<std::string>();
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  return low.find("cancelar") != std::string::npos;
}

// Whether the panel's bet rode the round that crashed at `value`. A bet still in flight rides a
// later round (the crash event came late) -- unless the page only has not redrawn the finished
// round yet, which it does within REDRAW_WAIT; a frozen cash-out is that, a rising one is a
// flight. A bet read at a multiplier past `value` flew in another round, and so did one whose
// flight ended short of a target that `value` reached. `peek` is refreshed.
Ride which_round(GamePage& page, int panel, Json& peek, double value) {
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
  const Json debug = member_or_null(peek, "debug");
  const Json bet = member_or_null(debug, "bet"), target = member_or_null(debug, "target");
  if (!watcher_clicked(peek) && bet.is_string() && bet.get<std::string>() == "ended" && target.is_number() &&
      value >= target.get<double>())
    return Ride::flown_later;
  return Ride::this_round;
}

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

// The pair's bets are still queued at this crash (the bets were clicked after take-off). The
// first time, the pair waits for the round it rides; the second time it is withdrawn in the
// page where it can be, and given up. Returns false: no new pair on this crash.
bool hold_queued_pair(RunContext& ctx, GamePage& page, bool q0, bool q1, const std::string& ts, bool& held) {
  const std::string which = std::string(q0 ? "P0" : "") + (q0 && q1 ? "+" : "") + (q1 ? "P1" : "");
  {
    auto run = ctx.run.lock();
    if (!run->pending.was_queued) {
      run->pending.was_queued = true;
      held = true;
      console_print("[" + ts + "]   aposta " + which +
                    " ainda na fila do jogo → liquida na rodada em que voar; não aposta");
      return false;
    }
  }
  std::string done;
  for (int i : {0, 1}) {
    if (!(i == 0 ? q0 : q1)) continue;
    bool ok = false;
    try {
      page.cancel_bet_click(i);  // a click still to come would queue it again
      ok = truthy(member_or_null(page.cancel_queued_bet(i), "ok"));
    } catch (const std::exception&) {
    }
    done += std::string(done.empty() ? "" : ", ") + "P" + std::to_string(i) +
            (ok ? " cancelada" : " não cancelada");
  }
  auto run = ctx.run.lock();
  run->engine->drop_pending();
  run->pending = PendingPair{};
  console_print("[" + ts + "]   aposta " + which + " ainda na fila após outra rodada → abandonada (" + done +
                "); não aposta");
  return false;
}

// Books the pending pair from its panels' outcomes as the page showed them. A panel that does not
// count (refused, skipped) leaves the other one alone; with neither, nothing is booked: the row

}  // namespace quorvane
