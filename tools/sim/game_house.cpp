/*
 * Runs the life of the simulated game and builds the views its page draws. start() launches the
 * thread that plays the rounds, stop() wakes and joins it, and page_view() makes a JSON snapshot
 * under the lock or returns the one saved at a crash. A change counter links the two sides:
 * changes raise it, and wait_change() sleeps until it differs from the value the caller last saw.
 */
#include "game_house.h"

#include <cmath>

#include "tenant_store.h"

namespace quorvane::sim {

double round2(double v) { return std::round(v * 100.0) / 100.0; }

GameConfig GameConfig::fast() {
  GameConfig c;
  c.betting_ms = 2500;
  c.pause_ms = 500;
  // Reaches 2.00 in about 2.3 s (ln 2 / 0.0003) instead of about 11.6 s at the default growth.
  c.growth = 0.0003;
  return c;
}

// Inverse of e^(growth * t); a multiplier of 1.0 gives 0 ms.
double GameHouse::flight_ms_for(double mult, double growth) { return std::log(mult) / growth; }

GameHouse::GameHouse(GameConfig cfg, uint64_t seed, CrashListener on_crash)
    : cfg_(cfg), gen_(seed), on_crash_(std::move(on_crash)), balance_(round2(cfg.start_balance)) {
  phase_start_ = last_tick_ = clock::now();
}

GameHouse::~GameHouse() { stop(); }

void GameHouse::start() {
  std::lock_guard<std::mutex> lk(mu_);
  if (thread_.joinable()) return;
  // Restarts the clocks, so time since construction does not count as betting time.
  phase_start_ = last_tick_ = clock::now();
  thread_ = std::thread([this] { run(); });
}

void GameHouse::stop() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
  }
  wake_cv_.notify_all();
  changed_cv_.notify_all();
  // Joined without the lock, which run() needs to leave its loop. The joinable() test lets the
  // destructor call stop() a second time.
  if (thread_.joinable()) thread_.join();
}

Json GameHouse::page_switches() const { return page_.view(); }

bool GameHouse::no_blob_workers() const {
  std::lock_guard<std::mutex> lk(mu_);
  return page_.no_blob_workers();
}

Json GameHouse::set_page(const Json& body) {
  PageSwitches::check(body);
  {
    std::lock_guard<std::mutex> lk(mu_);
    page_.apply(body);
    changed_locked();
  }
  changed_cv_.notify_all();
  std::lock_guard<std::mutex> lk(mu_);
  return page_.view();
}

Json GameHouse::page_view() const {
  std::lock_guard<std::mutex> lk(mu_);
  if (lagging_view_) {
    // The page still draws the finished flight; switches and the change counter stay current.
    Json v = *lagging_view_;
    v["page"] = page_switches();
    v["v"] = version_;
    return v;
  }
  return page_view_locked();
}

Json GameHouse::page_view_since(int64_t loaded_at) const {
  Json v = page_view();
  bool shows;
  {
    // page_view() has released the lock, so it is taken again to read the switch.
    std::lock_guard<std::mutex> lk(mu_);
    shows = page_.reload_shows_bets();
  }
  if (shows) return v;
  // A game that keeps no record of the bets out for a page loaded after them: they ride at the
  // house, but that page draws an idle panel and offers no cash-out for them.
  for (auto& b : v["bets"])
    if (b.is_object() && b.value("placed_at", int64_t{0}) < loaded_at) b = Json();
  return v;
}

Json GameHouse::page_view_locked() const {
  const double elapsed = std::chrono::duration<double, std::milli>(clock::now() - phase_start_).count();
  // Stays 0 during a flight, which has no set length.
  int phase_len = 0;
  if (phase_ == "betting") phase_len = cfg_.betting_ms;
  if (phase_ == "crashed") phase_len = cfg_.pause_ms;
  Json panels = Json::array();
  for (int p = 0; p < 2; ++p) {
    const Bet* b = const_cast<GameHouse*>(this)->bet_for_locked(round_id_, p);
    // A bet queued during the flight shows as waiting once the panel has nothing in this round.
    if (phase_ == "flight" && (!b || b->status == "cashed" || b->status == "lost"))
      if (const Bet* q = const_cast<GameHouse*>(this)->bet_for_locked(round_id_ + 1, p)) b = q;
    // A panel with no bet gives null, so the index in the list remains the panel number.
    panels.push_back(b ? Json{{"status", b->status},
                              {"stake", b->stake},
                              {"payout", b->payout},
                              {"placed_at", b->placed_at}}
                       : Json());
  }
  return Json{{"round_id", round_id_},
              {"phase", phase_},
              {"mult", mult_},
              {"phase_ms", static_cast<int64_t>(elapsed)},
              {"phase_len_ms", phase_len},
              {"running", cfg_.running},
              {"history", Json(std::vector<double>(history_.begin(), history_.end()))},
              {"balance", balance_},
              {"bets", panels},
              {"page", page_switches()},
              {"v", version_}};
}

uint64_t GameHouse::wait_change(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mu_);
  // Tests for a different value, not a larger one, and for stopping, so that stop() also ends the
  // wait. After a timeout without changes the result equals `seen`.
  changed_cv_.wait_for(lk, timeout, [&] { return version_ != seen || stopping_; });
  return version_;
}

}  // namespace quorvane::sim
