// The simulated game as the house runs it: the round clock, crash points, the bets ledger and the
// switches that tests flip on the game page. One class, one lock; its parts live in files of their
// own: game_house_clock.cpp (the rounds), game_house_ledger.cpp (bets, cashouts and the balance),
// game_house_control.cpp (what tests set and read), game_page_switches.{h,cpp} (the page switches).
//
// Rounds go "betting" -> "flight" -> crash -> "crashed" (a short pause) -> "betting" ... The round
// id moves on at the crash, so a bet made during the pause or the betting phase rides the next
// flight. Bets are refused during a flight; cashouts are taken only during the flight of the bet,
// at a multiplier no higher than the current one. The house pays round2(stake x multiplier shown).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crash_points.h"
#include "game_page_switches.h"
#include "plain_text.h"

namespace quorvane::sim {

struct GameConfig {
  int betting_ms = 5000;           // bets open, counting down to the flight
  int pause_ms = 2000;             // the crash stays on screen; bets already open
  double growth = 0.00006;         // multiplier = e^(growth * t), t in ms of flight
  int crash_event_delay_ms = 150;  // crash -> "crash" event on the cloud stream
  bool queue_in_flight = true;     // a bet placed during a flight waits for the next round
  int page_lag_ms = 0;             // the page keeps drawing the flight this long after its crash
  bool running = true;             // false: a betting phase lasts until next_phase()
  double start_balance = 1000.0;
  int refuse_cashouts = 0;  // the next N cashouts of a bet in flight are refused

  static GameConfig fast();
};

class GameHouse {
 public:
  // Called from the clock thread, crash_event_delay_ms after each crash.
  using CrashListener = std::function<void(double value, int64_t round_id)>;

  GameHouse(GameConfig cfg, uint64_t seed, CrashListener on_crash);
  ~GameHouse();
  void start();
  void stop();

  // The outcome of a page call: an HTTP status and a JSON body.
  struct Reply {
    int status;
    Json body;
  };

  // Page API.
  Reply place_bet(const Json& req);
  Reply cancel_bet(const Json& req);
  Reply cashout(const Json& req);
  // What the page draws: round, multiplier, history, balance, the panels' bets, page switches.
  Json page_view() const;
  // The view as drawn by a page loaded at `loaded_at` (ms since the epoch): with the switch
  // "reload_shows_bets" off, the panels leave out the bets placed before that page loaded.
  Json page_view_since(int64_t loaded_at) const;
  // Waits until something the page draws has changed after `seen`, or `timeout`; returns the
  // current change counter.
  uint64_t wait_change(uint64_t seen, std::chrono::milliseconds timeout) const;

  // Control API. Each throws BadInput (tenant_store.h) on a malformed body.
  Json config() const;
  Json set_config(const Json& patch);
  Json round_info() const;
  Json set_next_crashes(const Json& body);
  Json hold(const Json& body);
  Json next_phase();
  Json ledger() const;
  Json reset_ledger();
  // Money the player put in by hand: the balance grows by "amount"; the bets' net does not.
  Json deposit(const Json& body);
  Json set_page(const Json& body);
  Json page_switches() const;
  // The game page is served with a Content-Security-Policy that forbids workers made from blobs.
  bool no_blob_workers() const;

  // Milliseconds of flight needed to reach `mult` at `growth`.
  static double flight_ms_for(double mult, double growth);

 private:
  struct Bet {
    int64_t bet_id;
    int64_t round_id;
    int panel;
    double stake;
    double target;
    std::string status;  // waiting, running, cashed, lost, cancelled
    std::optional<double> cashout_mult;
    double payout = 0.0;
    int64_t placed_at;
    int64_t settled_at = 0;
  };
  struct PendingEvent {
    std::chrono::steady_clock::time_point due;
    double value;
    int64_t round_id;
  };
  using clock = std::chrono::steady_clock;

  void run();
  void tick_locked(clock::time_point now);
  void start_flight_locked(clock::time_point now);
  void crash_locked(clock::time_point now, double value);
  void changed_locked() { ++version_; }
  Json page_view_locked() const;
  Bet* bet_for_locked(int64_t round_id, int panel);
  static Json bet_json(const Bet& b);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_cv_;
  std::condition_variable wake_cv_;
  GameConfig cfg_;
  CrashPointGenerator gen_;
  CrashListener on_crash_;

  std::string phase_ = "betting";
  int64_t round_id_ = 1;
  clock::time_point phase_start_;
  clock::time_point last_tick_;
  double flight_t_ms_ = 0.0;
  double mult_ = 1.0;  // shown multiplier (two decimals)
  std::optional<double> crash_point_;
  std::optional<double> hold_at_;
  std::deque<double> next_crashes_;
  std::optional<double> last_crash_;
  int64_t last_round_id_ = 0;
  std::deque<double> history_;
  std::deque<PendingEvent> pending_;

  double balance_;
  double deposited_ = 0.0;
  std::vector<Bet> bets_;
  int64_t next_bet_id_ = 1;

  PageSwitches page_;
  // While the page lags behind a crash: the view it still draws, and until when.
  std::optional<Json> lagging_view_;
  clock::time_point lag_until_;

  uint64_t version_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

// Amounts in reais, rounded to cents (half away from zero, as the page rounds them).
double round2(double v);

}  // namespace quorvane::sim
