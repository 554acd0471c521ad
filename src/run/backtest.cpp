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

#include "cashout_rule.h"
#include "crash_draw.h"
#include "gates.h"
#include "state_values.h"

namespace quorvane {

namespace {

// As the crash handler keeps it.
constexpr size_t HISTORY_MAX = 30;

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
      "enabled",        "op_window_start", "op_window_end",    "op_days",       "cap_diario_limit",
      "observe_mode",   "tail_enabled",    "observe_n_rounds", "tail_window_n", "cooldown_mode",
      "cooldown_value", "cooldown_k_min",  "cooldown_n_misses"};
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

Backtest::Backtest(BacktestOptions opts) : opts_(std::move(opts)) {
  if (!opts_.schedule.is_array() || opts_.schedule.empty())
    throw std::invalid_argument("a estratégia não tem linhas no schedule");
  if (!opts_.settings.is_object()) throw std::invalid_argument("as configurações devem ser um objeto JSON");
  d_.engine = std::make_unique<StrategyEngine>(opts_.schedule, opts_.unit);
  // Every row must be one the engine can bet.
  for (size_t i = 0; i < opts_.schedule.size(); ++i) {
    d_.engine->round_idx = static_cast<long long>(i);
    try {
      (void)d_.engine->current_panels();
    } catch (const std::exception& e) {
      throw std::invalid_argument("linha " + std::to_string(i + 1) + " do schedule inválida: " + e.what());
    }
  }
  d_.engine->round_idx = 0;
  d_.state = gate_state(opts_.settings);
  d_.zgap_color = Json(opts_.zgap);
  triggers_on_ = observe_trigger_active(d_.state) || tail_trigger_active(d_.state);
  clock_ = std::make_shared<ReplayClock>(opts_.start_year, opts_.start_month, opts_.start_day,
                                         opts_.start_hour, opts_.start_minute);
}

Backtest::~Backtest() = default;

void Backtest::daily_reset_if_new_day() {
  // The state poll's daily reset, with the day of the replay clock. The cap's switch-off
  // lasts until then.
  SessionCounters& cs = d_.cfg_state;
  const std::tm now = clock_->local_now();
  if (cs.last_reset_date && now.tm_yday == day_of_year_ && now.tm_year == year_) return;
  day_of_year_ = now.tm_yday;
  year_ = now.tm_year;
  const std::string today = format_time(now, "%Y-%m-%d");
  if (!cs.last_reset_date) {
    cs.last_reset_date = today;
    return;
  }
  if (today == *cs.last_reset_date) return;
  d_.engine->reset();
  cs.daily_bets_today = 0;
  cs.misses_consec = 0;
  cs.cooldown_active = false;
  cs.observe_seen = 0;
  cs.zgap_streak = 0;
  cs.last_reset_date = today;
  d_.state["enabled"] = true;
}

const Json& Backtest::set_zgap_colour(const std::string& colour) {
  // Written only when it changes: most rounds carry the colour of the one before.
  Json& known = *d_.zgap_color;
  if (!known.is_string() || known.get_ref<const std::string&>() != colour) known = colour;
  return known;
}

void Backtest::settle(double value, BacktestRound& row) {
  StrategyEngine& eng = *d_.engine;
  row.settled = true;
  row.b1_stake = placed_s1_;
  row.b1_target = placed_t1_;
  row.b2_stake = placed_s2_;
  row.b2_target = placed_t2_;
  row.b1_cashed = watcher_cashout(placed_t1_, value);
  row.b2_cashed = watcher_cashout(placed_t2_, value);
  row.outcome = eng.process_crash(value, row.b1_cashed, row.b2_cashed);

  double paid = 0;
  if (row.b1_cashed) paid += house_payout(placed_s1_, *row.b1_cashed);
  if (row.b2_cashed) paid += house_payout(placed_s2_, *row.b2_cashed);
  row.round_pnl = cents(paid - placed_s1_ - placed_s2_);
  res_.pnl = cents(res_.pnl + row.round_pnl);
  res_.pairs += 1;
  if (row.round_pnl < 0) {
    losing_run_ += 1;
    res_.longest_losing_run = std::max(res_.longest_losing_run, losing_run_);
  } else {
    losing_run_ = 0;
  }

  SessionCounters& cs = d_.cfg_state;
  if (row.outcome == PairOutcome::reset) {
    res_.cycles_completed += 1;
    cs.misses_consec = 0;
  } else if (row.outcome == PairOutcome::cycle_end) {
    res_.cycles_lost += 1;
    cs.misses_consec += 1;
    maybe_trigger_cooldown(d_.state, cs, *clock_);
  }
}

bool Backtest::op_window_open() {
  const std::tm now = clock_->local_now();
  const int minute = now.tm_hour * 60 + now.tm_min;
  if (now.tm_yday != window_day_ || minute != window_minute_) {
    window_day_ = now.tm_yday;
    window_minute_ = minute;
    window_open_ = in_op_window(d_.state, now);
  }
  return window_open_;
}

bool Backtest::gates_allow(double value, const std::string& colour, BacktestRound& row) {
  auto held = [&row](Gate g) {
    row.gate = gate_name(g);
    return false;
  };
  if (!cooldown_gate(d_, value, *clock_).allows) return held(Gate::cooldown);
  if (!op_window_open()) return held(Gate::op_window);
  if (daily_cap_reached(d_.state, d_.cfg_state)) {
    // Live, the operator switches itself off on the cloud: no more bets today.
    d_.state["enabled"] = false;
    return held(Gate::daily_cap);
  }
  if (!zgap_colour_gate(d_, set_zgap_colour(colour)).allows) {
    res_.skipped += 1;
    return held(Gate::zgap);
  }
  // With neither trigger on, the gate lets every round through and counts nothing.
  if (triggers_on_ && !observe_tail_gate(d_.state, d_.cfg_state, value).allows)
    return held(Gate::observe_tail);
  return true;
}

void Backtest::place(BacktestRound& row) {
  const PlacedPair pair = d_.engine->pair_due();
  const double s1 = pair.s1, t1 = pair.t1, s2 = pair.s2, t2 = pair.t2;
  const double stakes = s1 + s2;
  if (opts_.bankroll && *opts_.bankroll + res_.pnl < stakes - 1e-9) {
    res_.ruined = true;
    row.gate = gate_name(Gate::bankroll);
    return;
  }
  res_.bankroll_needed = std::max(res_.bankroll_needed, cents(peak_ - res_.pnl + stakes));
  d_.engine->mark_bet_placed(pair);
  d_.cfg_state.daily_bets_today += 1;
  d_.cfg_state.observe_seen = 0;
  res_.staked += stakes;
  placed_s1_ = s1;
  placed_t1_ = t1;
  placed_s2_ = s2;
  placed_t2_ = t2;
  row.placed = true;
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

  [&] {
    if (!flag_set(d_.state, "enabled")) {
      row.gate = gate_name(Gate::daily_cap);
      return;
    }
    auto& history = d_.cfg_state.history_recent;
    history.push_back(rec.value);
    while (history.size() > HISTORY_MAX) history.pop_front();
    // The streak counts the colour known when the crash arrives: the last round's.
    set_zgap_colour(prev_zgap_);
    update_zgap_streak(d_.zgap_color, d_.cfg_state);

    if (d_.engine->bet_pending) {
      settle(rec.value, row);
      // A lost cycle never starts the next cycle on the same crash.
      if (row.outcome == PairOutcome::cycle_end) return;
    }
    if (gates_allow(rec.value, row.zgap, row)) place(row);
  }();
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
