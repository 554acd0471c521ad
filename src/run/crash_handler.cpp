#include "crash_handler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "console_log.h"
#include "gates.h"
#include "pair_placement.h"
#include "pair_settling.h"
#include "round_sequence.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

// Failed placements in a row on a page without what betting needs that hold new pairs.
constexpr int PAGE_MISSES_HELD = 3;

std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

// ---- journal records ----

std::string zgap_known(const RunShared& run) {
  return run.zgap_color && run.zgap_color->is_string() ? run.zgap_color->get<std::string>() : "";
}

// Whether the game's own list of recent crashes (newest first) shows a round newer than the one
// that crashed at `value`: the value is in the list, but not first. A list that does not show
// the value yet (the page draws the crash a moment after the cloud tells it) or shows it first
// says nothing against the event.
bool page_shows_newer_round(const std::optional<std::vector<double>>& recent, double value) {
  if (!recent || recent->empty()) return false;
  auto same = [value](double v) { return std::llround(v * 100.0) == std::llround(value * 100.0); };
  if (same(recent->front())) return false;
  return std::any_of(recent->begin() + 1, recent->end(), same);
}

// The game's recent crashes as the page shows them; none when it cannot tell.
std::optional<std::vector<double>> read_recent_crashes(RunContext& ctx) {
  try {
    if (ctx.page) return ctx.page->read_recent_crashes();
  } catch (const std::exception&) {
    // An unreadable list tells nothing.
  }
  return std::nullopt;
}

// While the game's page does not match, new pairs wait: each crash asks the page again, and the
// first time it shows everything betting needs the run says so and bets. A page that does not
// answer says nothing, and the pair waits.
GateVerdict page_matches(RunContext& ctx) {
  GateVerdict v{Gate::page_mismatch};
  if (ctx.rehearsal || !ctx.page || !ctx.run.lock()->page_mismatch) return v;
  std::vector<std::string> missing;
  try {
    missing = ctx.page->missing_page_items();
  } catch (const std::exception& e) {
    missing = {std::string("página sem resposta: ") + e.what()};
  }
  {
    auto run = ctx.run.lock();
    if (missing.empty()) {
      run->page_mismatch.reset();
      run->page_misses = 0;
    } else {
      run->page_mismatch = joined(missing, ", ");
      v.allows = false;
      v.values = {{"missing", *run->page_mismatch}};
    }
  }
  if (v.allows) ctx.report(PageMatchesAgain{});
  return v;
}

// After a placement: one that failed on a page without what betting needs, while its frame
// answered, counts towards the mismatch; the third in a row holds new pairs.
void count_page_misses(RunContext& ctx, bool placed) {
  if (ctx.rehearsal || !ctx.page) return;
  std::vector<std::string> missing;
  if (!placed) {
    try {
      missing = ctx.page->missing_page_items();
    } catch (const std::exception&) {
      return;  // a frame that does not answer is the game's trouble, not the page's markup
    }
  }
  std::optional<PageMismatch> mismatch;
  {
    auto run = ctx.run.lock();
    if (missing.empty()) {
      run->page_misses = 0;
      return;
    }
    run->page_misses += 1;
    if (run->page_misses < PAGE_MISSES_HELD || run->page_mismatch) return;
    run->page_mismatch = joined(missing, ", ");
    mismatch = PageMismatch{*run->page_mismatch};
  }
  ctx.report(*mismatch);
}

// The live run's and a rehearsal's side of a round: the game page and the cloud.
class LiveRound : public RoundSides {
 public:
  LiveRound(RunContext& ctx, bool fresh) : ctx_(ctx), fresh_(fresh) {}

  void report(const RunEvent& e) override { ctx_.report(e); }
  std::string stamp() override { return ctx_.clock->format("%H:%M:%S"); }
  void record_crash(const RunShared& run, double value) override {
    if (ctx_.journal) ctx_.journal->crash(value, std::nullopt, zgap_known(run));
  }
  bool game_at_hand() override { return !ctx_.page || ctx_.page->ensure_game_frame(); }
  bool settle(double value, const std::string& ts) override {
    double pnl_change = 0.0;
    bool held = false;
    const bool go_on = settle_pair(ctx_, value, ts, pnl_change, held);
    // The house balance is compared once the pair's stakes are back in its books (a
    // rehearsal's never left them).
    if (!held && !ctx_.rehearsal) check_house_balance(ctx_, pnl_change);
    return go_on;
  }
  bool fresh() override { return fresh_; }
  bool behind_game(double value) override { return page_shows_newer_round(read_recent_crashes(ctx_), value); }
  bool switches_off() const override { return !ctx_.rehearsal; }
  void switch_off(const std::string& ts) override { switch_operator_off(ctx_, ts); }
  Json zgap_colour() override { return zgap_colour_now(ctx_); }
  const MaxStake& max_stake() const override { return ctx_.max_stake; }
  GateVerdict page_verdict(const std::string&) override { return page_matches(ctx_); }
  std::optional<double> balance_before() override {
    if (ctx_.rehearsal) return std::nullopt;
    return read_house_balance(ctx_);
  }
  void topped_up(double balance) override { ctx_.balance_check.rebase(balance); }
  bool place(const Placement& p) override { return place_pair(ctx_, p, received_); }
  void placed(bool placed) override { count_page_misses(ctx_, placed); }

 private:
  RunContext& ctx_;
  const bool fresh_;
  const std::chrono::steady_clock::time_point received_ = std::chrono::steady_clock::now();
};

}  // namespace

void handle_crash(RunContext& ctx, double value, bool fresh) {
  LiveRound sides(ctx, fresh);
  play_round(sides, ctx.run, *ctx.clock, value);
}

}  // namespace quorvane
