#include "backtest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "cashout_rule.h"
#include "console_log.h"
#include "crash_draw.h"
#include "gates.h"
#include "round_sequence.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

double cents(double v) { return std::round(v * 100.0) / 100.0; }

// The fields of a recorded time "YYYY-MM-DD HH:MM:SS[.mmm]".
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  bool has_ms = false;
};

// The journal writes every time in one form, read here digit by digit; any other form goes
// through sscanf. False when the text holds no time.
bool parse_local_time(const std::string& text, LocalTime& t) {
  const auto digits = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  if ((text.size() == 19 || text.size() == 23) && text[4] == '-' && text[7] == '-' && text[10] == ' ' &&
      text[13] == ':' && text[16] == ':' && (text.size() == 19 || text[19] == '.')) {
    const int f[] = {digits(0, 4),
                     digits(5, 2),
                     digits(8, 2),
                     digits(11, 2),
                     digits(14, 2),
                     digits(17, 2),
                     text.size() == 23 ? digits(20, 3) : 0};
    if (std::all_of(std::begin(f), std::end(f), [](int v) { return v >= 0; })) {
      t = LocalTime{f[0], f[1], f[2], f[3], f[4], f[5], f[6], text.size() == 23};
      return true;
    }
  }
  const int got = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &t.year, &t.month, &t.day, &t.hour,
                              &t.minute, &t.second, &t.ms);
  t.has_ms = got == 7;
  return got >= 6;
}

}  // namespace

// The replay's clock. The local time is worked out by the C library once for every quarter
// of an hour of the clock and by adding seconds within it: zone offsets and their changes
// fall on quarter hours, so within one quarter only the minutes and seconds move. The
// library's conversion takes a process-wide lock, which parallel runs would queue on.
class ReplayClock : public ManualClock {
 public:
  using ManualClock::ManualClock;

  // Sets the clock to a recorded local time. The library's conversion looks the zone up
  // again (a file system call) on every use, so it is asked once for each quarter of an hour
  // and the minutes and seconds within it are added.
  void set_local(const LocalTime& t) {
    const int quarter = t.minute - t.minute % 15;
    const std::array<int, 5> key{t.year, t.month, t.day, t.hour, quarter};
    if (t.minute < 0 || t.minute >= 60 || t.second < 0 || t.second >= 60) {
      set(t.year, t.month, t.day, t.hour, t.minute, t.second);  // the library normalises these
    } else {
      if (key != quarter_key_) {
        quarter_epoch_ = quarter_start(t.year, t.month, t.day, t.hour, quarter);
        quarter_key_ = key;
      }
      set_epoch(quarter_epoch_ + (t.minute - quarter) * 60 + t.second);
    }
    if (t.has_ms) advance(t.ms / 1000.0);
  }

  // The time of a quarter's start. The offset from UTC of the last one is tried first and kept
  // when the local reading of the result gives the same fields back; else (the first time, a
  // change of offset, a field out of range) the library works it out.
  double quarter_start(int year, int month, int day, int hour, int minute) {
    const int64_t naive = days_from_civil(year, month, day) * 86400 + int64_t{hour} * 3600 + minute * 60;
    if (offset_) {
      const auto guess = static_cast<std::time_t>(naive - *offset_);
      std::tm tm{};
      if (localtime_r(&guess, &tm) && tm.tm_year == year - 1900 && tm.tm_mon == month - 1 &&
          tm.tm_mday == day && tm.tm_hour == hour && tm.tm_min == minute && tm.tm_sec == 0)
        return static_cast<double>(guess);
    }
    set(year, month, day, hour, minute);
    const double epoch = now();
    offset_ = naive - static_cast<int64_t>(epoch);
    return epoch;
  }

  // Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
  static int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  }

  std::tm local_now() const override {
    const auto t = static_cast<std::time_t>(std::floor(now()));
    // The gates ask several times for the same round's time.
    if (t == last_) return last_tm_;
    last_ = t;
    last_tm_ = convert(t);
    return last_tm_;
  }

 private:
  std::tm convert(std::time_t t) const {
    const std::time_t quarter = t - ((t % 900) + 900) % 900;
    if (quarter != quarter_) {
      quarter_ = quarter;
      localtime_r(&quarter_, &quarter_tm_);
    }
    std::tm tm = quarter_tm_;
    const int into = static_cast<int>(t - quarter) + tm.tm_min * 60 + tm.tm_sec;
    if (into >= 3600) {  // an old offset with seconds in it: ask the library
      localtime_r(&t, &tm);
      return tm;
    }
    tm.tm_min = into / 60;
    tm.tm_sec = into % 60;
    return tm;
  }

 private:
  std::array<int, 5> quarter_key_{-1, -1, -1, -1, -1};
  double quarter_epoch_ = 0;
  std::optional<int64_t> offset_;  // seconds east of UTC at the last quarter's start
  mutable std::time_t quarter_ = -1, last_ = -1;
  mutable std::tm quarter_tm_{}, last_tm_{};
};

namespace {

// The settings as the gates read them, switched on. The state is an ordered map searched
// from the front, and a cloud's state has a few dozen members: those the gates look up on
// every round come first, so that each lookup ends early.
Json gate_state(const Json& settings) {
  static const char* const EVERY_ROUND[] = {
      "enabled",        "op_window_start", "op_window_end",     "op_days",       "cap_diario_limit",
      "observe_mode",   "tail_enabled",    "observe_n_rounds",  "tail_window_n", "cooldown_mode",
      "cooldown_value", "cooldown_k_min",  "cooldown_n_misses", "paused_reason", "auto_reset_daily"};
  Json st = Json::object();
  st["enabled"] = true;
  for (const char* key : EVERY_ROUND)
    if (!st.contains(key) && settings.contains(key)) st[key] = settings[key];
  for (auto it = settings.begin(); it != settings.end(); ++it)
    if (!st.contains(it.key())) st[it.key()] = it.value();
  return st;
}

}  // namespace

double house_payout(double stake, double mult) { return cents(stake * mult); }

// The backtest's side of a round: a recorded round in place of the game page, the house and the
// cloud. Nothing here touches the network, the browser or the disk.
class Backtest::ReplayRound : public RoundSides {
 public:
  ReplayRound(Backtest& bt, BacktestRound& row, const std::string& colour)
      : bt_(bt), row_(row), colour_(colour) {}

  void report(const RunEvent& e) override {
    if (const auto* g = std::get_if<GateEvent>(&e)) {
      if (!g->verdict.allows && flag_set(g->verdict.values, "tripped"))
        if (const auto kind = limit_kind_of(text_setting(g->verdict.values, "kind", "")))
          bt_.res_.limit_days[static_cast<int>(*kind)] += 1;
      if (!g->verdict.allows && row_.gate.empty()) {
        row_.gate = gate_name(g->verdict.gate);
        if (g->verdict.gate == Gate::zgap) bt_.res_.skipped += 1;
      }
    }
    if (bt_.opts_.listener) bt_.opts_.listener(e);
  }
  // A replayed round's lines carry no time.
  std::string stamp() override { return std::string(); }
  void record_crash(const RunShared&, double) override {}
  bool game_at_hand() override { return true; }
  // The recorded round pays as the operator's watchers would have cashed it: at the first shown
  // multiplier they click at, when the flight got past it.
  bool settle(double value, const std::string& ts) override {
    auto run = bt_.state_.lock();
    StrategyEngine& eng = *run->engine;
    const PlacedPair pair = *eng.pending_pair;
    row_.settled = true;
    row_.b1_stake = pair.s1;
    row_.b1_target = pair.t1;
    row_.b2_stake = pair.s2;
    row_.b2_target = pair.t2;
    if (pair.p0_placed) row_.b1_cashed = watcher_cashout(pair.t1, value);
    if (pair.p1_placed) row_.b2_cashed = watcher_cashout(pair.t2, value);
    const double before = eng.daily_pnl;
    const PairOutcome outcome = eng.settle_cashed(row_.b1_cashed, row_.b2_cashed);
    const int64_t pair_id = std::exchange(run->pending, PendingPair{}).id;
    row_.outcome = outcome;
    // The replay's figures are what the house pays, a cash-out at a time in cents: they are held to
    // the house's ledger. The live books keep the engine's unrounded sum and meet the house's
    // cents through the balance check, which a replay has no house to read for.
    double paid = 0;
    if (row_.b1_cashed) paid += house_payout(pair.s1, *row_.b1_cashed);
    if (row_.b2_cashed) paid += house_payout(pair.s2, *row_.b2_cashed);
    row_.round_pnl = cents(paid - (pair.p0_placed ? pair.s1 : 0) - (pair.p1_placed ? pair.s2 : 0));
    if (bt_.opts_.limits.any()) run->day_book.booked(PairKey{0, pair_id}, row_.round_pnl);
    report(PairSettled{ts, value, outcome, eng.daily_pnl - before, eng.daily_pnl, eng.round_idx,
                       eng.cycles_completed, pair_id});
    bt_.book(row_);
    return after_booking(*run, outcome, *bt_.clock_, ts, [this](const RunEvent& e) { report(e); });
  }
  bool fresh() override { return true; }
  bool behind_game(double) override { return false; }
  // The replay's own cloud switch: off for the rest of the replay, as the live operator stays
  // off once it has switched itself off.
  void switch_off(const std::string&) override { bt_.state_.lock()->state["enabled"] = false; }
  // The recorded round's colour, as the cloud would have answered the gate.
  Json zgap_colour() override {
    auto run = bt_.state_.lock();
    return bt_.known_zgap(*run, colour_);
  }
  const MaxStake& max_stake() const override { return bt_.opts_.max_stake; }
  // A recorded page always shows what betting needs.
  GateVerdict page_verdict(const std::string&) override { return GateVerdict{Gate::page_mismatch}; }
  std::optional<double> balance_before() override { return std::nullopt; }
  void topped_up(double) override {}
  bool place(const Placement& p) override {
    if (!bt_.place(p, row_)) return false;
    if (bt_.opts_.listener) {
      // Told as a rehearsal tells its virtual pair.
      auto panel = [](double stake, double target) {
        PanelPlacement v;
        v.stake = stake;
        v.target = target;
        v.ok = true;
        v.method = "backtest";
        return v;
      };
      report(PairProgrammed{p.pair_id, p.pair.row, p.pair.unit, panel(p.pair.s1, p.pair.t1),
                            panel(p.pair.s2, p.pair.t2)});
    }
    return true;
  }
  void placed(bool) override {}
  bool switches_off() const override { return true; }

 private:
  Backtest& bt_;
  BacktestRound& row_;
  const std::string& colour_;
};

Backtest::Backtest(BacktestOptions opts) : opts_(std::move(opts)) {
  if (!opts_.schedule.is_array() || opts_.schedule.empty())
    throw std::invalid_argument("a estratégia não tem linhas no schedule");
  if (!opts_.settings.is_object()) throw std::invalid_argument("as configurações devem ser um objeto JSON");
  auto run = state_.lock();
  run->engine = std::make_unique<StrategyEngine>(opts_.schedule, opts_.unit);
  // Every row must be one the engine can bet.
  for (size_t i = 0; i < opts_.schedule.size(); ++i) {
    run->engine->round_idx = static_cast<long long>(i);
    try {
      (void)run->engine->current_panels();
    } catch (const std::exception& e) {
      throw std::invalid_argument("linha " + std::to_string(i + 1) + " do schedule inválida: " + e.what());
    }
  }
  run->engine->round_idx = 0;
  run->state = gate_state(opts_.settings);
  run->user_limits = opts_.limits;
  run->zgap_color = Json(opts_.zgap);
  clock_ = std::make_shared<ReplayClock>(opts_.start_year, opts_.start_month, opts_.start_day,
                                         opts_.start_hour, opts_.start_minute);
}

Backtest::~Backtest() = default;

void Backtest::daily_reset_if_new_day() {
  // The daily reset of the live run, with the day of the replay clock: only when
  // "auto_reset_daily" is on, and held until the pair out is settled. The cap's switch-off stays.
  const std::tm now = clock_->local_now();
  if (now.tm_yday == day_of_year_ && now.tm_year == year_) return;
  day_of_year_ = now.tm_yday;
  year_ = now.tm_year;
  day_pnl_ = 0;
  auto run = state_.lock();
  // A losing streak that stopped play is lifted at the next replay day.
  if (opts_.limits.losing_pairs) {
    const auto mark = run->day_book.latest(LimitKind::streak, "");
    if (mark && !mark->lifted)
      run->day_book.mark(LimitKind::streak, LimitMark{true, mark->value, format_time(now, "%Y-%m-%d")});
  }
  if (!flag_set(run->state, "auto_reset_daily")) return;
  const std::string today = format_time(now, "%Y-%m-%d");
  SessionCounters& cs = run->cfg_state;
  if (!cs.last_reset_date) {
    cs.last_reset_date = today;
    return;
  }
  if (today == *cs.last_reset_date) return;
  if (run->pair_out()) {
    run->daily_reset_pending = today;
    return;
  }
  // The live reset's line is the live console's; a replay prints nothing.
  ThreadConsoleRedirect quiet{ConsoleSink{}};
  run->apply_daily_reset(today);
}

const Json& Backtest::known_zgap(RunShared& run, const std::string& colour) {
  // Written only when it changes: most rounds carry the colour of the one before.
  Json& known = *run.zgap_color;
  if (!known.is_string() || known.get_ref<const std::string&>() != colour) known = colour;
  return known;
}

void Backtest::book(const BacktestRound& row) {
  res_.pnl = cents(res_.pnl + row.round_pnl);
  res_.pairs += 1;
  day_pnl_ = cents(day_pnl_ + row.round_pnl);
  res_.worst_day = std::min(res_.worst_day, day_pnl_);
  if (row.round_pnl < 0) {
    losing_run_ += 1;
    res_.longest_losing_run = std::max(res_.longest_losing_run, losing_run_);
  } else {
    losing_run_ = 0;
  }
  if (row.outcome == PairOutcome::reset) res_.cycles_completed += 1;
  if (row.outcome == PairOutcome::cycle_end) res_.cycles_lost += 1;
}

bool Backtest::place(const Placement& p, BacktestRound& row) {
  const double stakes = p.pair.s1 + p.pair.s2;
  // The house refuses a pair the bankroll cannot cover. A live run then waits for the player's
  // top-up; a replay has no player to top it up, and ruin is the figure it measures: it stops.
  if (opts_.bankroll && *opts_.bankroll + res_.pnl < stakes - 1e-9) {
    res_.ruined = true;
    if (row.gate.empty()) row.gate = gate_name(Gate::bankroll);
    return false;
  }
  res_.bankroll_needed = std::max(res_.bankroll_needed, cents(peak_ - res_.pnl + stakes));
  mark_pair_out(*state_.lock(), p.pair, p.pair_id, opts_.limits.any() ? clock_day(*clock_) : std::string());
  res_.staked += stakes;
  row.placed = true;
  return true;
}

bool Backtest::feed(const CrashRecord& rec) {
  if (res_.ruined) return false;

  if (!rec.received_at.empty()) {
    LocalTime t;
    if (!parse_local_time(rec.received_at, t))
      throw std::invalid_argument("hora inválida no registro: " + rec.received_at);
    clock_->set_local(t);
  } else if (!first_) {
    clock_->advance(opts_.round_seconds);
  }
  first_ = false;
  daily_reset_if_new_day();

  BacktestRound row;
  row.index = res_.rounds + 1;
  row.value = rec.value;
  row.zgap = rec.zgap.empty() ? opts_.zgap : rec.zgap;
  if (prev_zgap_.empty()) prev_zgap_ = row.zgap;
  bool quiet = false;
  {
    auto run = state_.lock();
    // Switched off since the daily cap: the round is the cap's.
    if (!flag_set(run->state, "enabled")) row.gate = gate_name(Gate::daily_cap);
    // The colour known when the crash arrives is the last round's (live, the heartbeat's).
    known_zgap(*run, prev_zgap_);
    quiet = run->daily_reset_pending.has_value();
  }
  {
    // A daily reset held for the pair out is applied with its settlement; its line is the live
    // console's.
    std::optional<ThreadConsoleRedirect> silent;
    if (quiet) silent.emplace(ConsoleSink{});
    ReplayRound sides(*this, row, row.zgap);
    play_round(sides, state_, *clock_, rec.value);
  }
  prev_zgap_ = row.zgap;

  res_.rounds += 1;
  row.pnl = res_.pnl;
  peak_ = std::max(peak_, res_.pnl);
  res_.max_drawdown = std::max(res_.max_drawdown, cents(peak_ - res_.pnl));
  if (opts_.keep_curve) res_.curve.push_back(res_.pnl);
  if (opts_.keep_rounds) res_.rounds_detail.push_back(row);
  return !res_.ruined;
}

}  // namespace quorvane
