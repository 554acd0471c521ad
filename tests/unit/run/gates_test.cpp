// The bet gates over a snapshot, the session counters and a manual clock.
#include "gates.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "run_listeners.h"
#include "sim_process.h"
#include "strategy_engine.h"
#include "test_util.h"

namespace quorvane::test {
namespace {

// 3 June 2024 is a Monday; the 4th a Tuesday … the 9th a Sunday.
constexpr int MONDAY = 3, TUESDAY = 4, WEDNESDAY = 5, SUNDAY = 9;

// A gate's verdict as the run's console shows it at `ts`; whether it lets the crash through.
bool printed(const std::string& ts, const GateVerdict& v) {
  // The bracketed prefix of the printed line is the `ts` handed in, not a clock reading: the timer
  // test advances its clock by 600 s and still expects `[12:00:00]`.
  ConsolePrinter().on_event(GateEvent{ts, v});
  return v.allows;
}

// A schedule of a single row with both stakes at 1. These tests care about its targets, the lower
// of which decides whether a crash counts as a cooldown hit.
Json one_row(double t1, double t2) {
  return Json::array({{{"b1_stake", 1}, {"b1_target", t1}, {"b2_stake", 1}, {"b2_target", t2}}});
}

// Shared data with an engine whose targets are 1.5 and 3.0, at noon on a Monday.
class GatesTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each TEST_F, so the session counters and the clock
  // start afresh; within one test they carry over from call to call.
  GatesTest() : clock(2024, 6, MONDAY, 12, 0, 0) {
    d.engine = std::make_unique<StrategyEngine>(one_row(1.5, 3.0), Json(1.0));
  }

  // Starts a cooldown when it is due, its line printed as the run's console does; whether one
  // started.
  bool trigger(const Json& st, SessionCounters& cs) {
    // An empty result means that no cooldown started, and then nothing is printed. Tests can
    // therefore count starts by the captured lines as well as by the return value.
    const auto started = maybe_trigger_cooldown(st, cs, clock);
    if (started) ConsolePrinter().on_event(*started);
    return started.has_value();
  }

  // Runs the cooldown gate for each crash; returns the gate's answers.
  std::vector<bool> cooldown_crashes(const std::vector<double>& values) {
    std::vector<bool> out;
    // Each call changes the shadow counters in `d.cfg_state`, so the crashes must go in one by one
    // and in order. A second call of this helper continues the window where the first left it.
    for (double v : values) out.push_back(printed("12:00:00", cooldown_gate(d, v, clock)));
    return out;
  }

  RunShared d;
  ManualClock clock;
  // Captures whatever the test prints, including the line of a cooldown's start. Tests that look
  // only at the gate's lines call `console.clear()` after triggering.
  ConsoleCapture console;
};

// ---- operating window ----

struct WindowCase {
  const char* start;  // nullptr: member absent
  const char* end;
  // One digit for each open weekday, 1 for Monday up to 7 for Sunday: "135" is closed on Tuesday
  // and open on Wednesday.
  const char* days;
  int day, hour, minute;
  bool open;
};

// The cases fix the rule to the minute: 18:00 is still inside a window ending at 18:00, and 18:01
// is outside. A start later than the end spans midnight, so 23:30 and 01:59 are both inside
// 22:00–02:00 while 21:59 is not.
TEST(OperatingWindow, OpenOrClosedByTimeAndWeekday) {
  const WindowCase cases[] = {
      // Across midnight, both ends included.
      {"22:00", "02:00", "1234567", MONDAY, 23, 30, true},
      {"22:00", "02:00", "1234567", TUESDAY, 1, 59, true},
      {"22:00", "02:00", "1234567", TUESDAY, 2, 0, true},
      {"22:00", "02:00", "1234567", TUESDAY, 2, 1, false},
      {"22:00", "02:00", "1234567", MONDAY, 21, 59, false},
      {"22:00", "02:00", "1234567", MONDAY, 22, 0, true},
      // Within one day, by weekday.
      {"08:00", "18:00", "135", TUESDAY, 10, 0, false},
      {"08:00", "18:00", "135", WEDNESDAY, 10, 0, true},
      {"08:00", "18:00", "135", MONDAY, 18, 0, true},
      {"08:00", "18:00", "135", MONDAY, 18, 1, false},
      {"08:00", "18:00", "135", MONDAY, 7, 59, false},
      // The part of an overnight window after midnight is judged on the new day.
      {"22:00", "02:00", "1", MONDAY, 23, 0, true},
      {"22:00", "02:00", "1", TUESDAY, 1, 0, false},
      {"00:00", "23:59", "7", SUNDAY, 12, 0, true},
      // Absent or empty settings: the whole day, every day.
      {nullptr, nullptr, nullptr, SUNDAY, 0, 0, true},
      {nullptr, nullptr, nullptr, SUNDAY, 23, 59, true},
      {"", "", "", WEDNESDAY, 23, 59, true},
  };
  for (const auto& c : cases) {
    Json st = Json::object();
    // A null leaves the member out altogether, while an empty string is stored as such. That keeps
    // "absent" and "empty" as separate inputs, though both must give an open window.
    if (c.start) st["op_window_start"] = c.start;
    if (c.end) st["op_window_end"] = c.end;
    if (c.days) st["op_days"] = c.days;
    ManualClock clock(2024, 6, c.day, c.hour, c.minute);
    EXPECT_EQ(in_op_window(st, clock), c.open)
        << (c.start ? c.start : "-") << "–" << (c.end ? c.end : "-") << " days=" << (c.days ? c.days : "-")
        << " at " << clock.format("%a %H:%M");
  }
}

// A clock whose every reading is one second later than the one before.
class TickingClock : public Clock {
 public:
  TickingClock(int y, int mo, int d, int h, int mi, int s) : clock_(y, mo, d, h, mi, s) {}
  // Reading the timestamp does not move time on; only `local_now` does, since the weekday and the
  // time of day come from there.
  double now() const override { return clock_.now(); }
  std::tm local_now() const override {
    std::tm tm = clock_.local_now();
    // The advance comes after the copy, so the first reading is the constructor's time and a
    // second one would already be a second later.
    clock_.advance(1);
    return tm;
  }

 private:
  // Mutable because `local_now` is const in the Clock interface, yet must move this clock forward.
  mutable ManualClock clock_;
};

// The weekday, the time and the printed line come from one reading, even at midnight.
TEST(OperatingWindow, OneReadingOfTheClockPerCrash) {
  ConsoleCapture console;
  const TickingClock clock(2024, 6, 2, 23, 59, 59);  // a Sunday, one second to Monday
  const Json st = {{"op_window_start", "00:00"}, {"op_window_end", "23:59"}, {"op_days", "1"}};
  // The single reading gives Sunday 23:59:59, closed under days "1". A second reading would give
  // Monday 00:00:00, which these settings open, so a gate that read the day and the time
  // separately could let the crash through or print a mixture of the two days.
  EXPECT_FALSE(printed("23:59:59", op_window_gate(st, clock)));
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{
                "[23:59:59]   fora da janela (Sun 23:59; janela=00:00-23:59 dias=1) → não aposta"}));
}

TEST(OperatingWindow, ClosedLineShowsRawSettings) {
  ConsoleCapture console;
  ManualClock tuesday(2024, 6, TUESDAY, 10, 0, 5);
  Json st = {{"op_window_start", "08:00"}, {"op_window_end", "18:00"}, {"op_days", "135"}};
  EXPECT_FALSE(printed("10:00:05", op_window_gate(st, tuesday)));
  // Only the days set: the times print as the empty marker.
  EXPECT_FALSE(printed("10:00:05", op_window_gate({{"op_days", "6"}}, tuesday)));
  // An open window prints nothing, which is why three gate calls leave only two lines below.
  EXPECT_TRUE(printed("10:00:05", op_window_gate({{"op_days", "2"}}, tuesday)));
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{
                "[10:00:05]   fora da janela (Tue 10:00; janela=08:00-18:00 dias=135) → não aposta",
                "[10:00:05]   fora da janela (Tue 10:00; janela=None-None dias=6) → não aposta",
            }));
}

// ---- cooldown ----

TEST_F(GatesTest, TriggerNeedsTheMissesAndNoRunningCooldown) {
  // No `cooldown_mode` is set here, and the start line shows that this means shadow mode. One miss
  // is below the threshold of 2, and the second miss starts the cooldown.
  d.state = {{"cooldown_n_misses", 2}, {"cooldown_value", 3}, {"cooldown_k_min", 2}};
  d.cfg_state.misses_consec = 1;
  EXPECT_FALSE(trigger(d.state, d.cfg_state));
  d.cfg_state.misses_consec = 2;
  // The start must zero this counter: with 5 already seen against a window of 3, the new window
  // would count as full before its first crash.
  d.cfg_state.cooldown_shadow_seen = 5;  // left over from an earlier window
  EXPECT_TRUE(trigger(d.state, d.cfg_state));
  EXPECT_TRUE(d.cfg_state.cooldown_active);
  EXPECT_EQ(d.cfg_state.cooldown_shadow_seen, 0);
  // A further miss must not start the cooldown again, as a restart would throw away what the
  // running window has counted so far.
  d.cfg_state.misses_consec = 3;
  EXPECT_FALSE(trigger(d.state, d.cfg_state));  // already running
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{
                "[engine] cooldown SHADOW ativado (2 misses; precisa de ≥2 hits em 3 sinais)"}));

  // A missing, zero or null threshold each turn the cooldown off, even after ten misses in a row.
  // This `RunShared` has no engine, and starting a cooldown does not need one.
  RunShared off;
  off.cfg_state.misses_consec = 10;
  for (Json st : {Json::object(), Json{{"cooldown_n_misses", 0}}, Json{{"cooldown_n_misses", nullptr}}})
    EXPECT_FALSE(trigger(st, off.cfg_state)) << st.dump();
}

TEST_F(GatesTest, ShadowWindowIsJudgedOnTheCrashAfterTheMth) {
  d.state = {{"cooldown_n_misses", 1}, {"cooldown_value", 3}, {"cooldown_k_min", 2}};
  d.cfg_state.misses_consec = 1;
  trigger(d.state, d.cfg_state);
  console.clear();

  // 1.2 misses the lower target 1.5; 2.5 and 3.0 reach it.
  EXPECT_EQ(cooldown_crashes({1.2, 2.5, 3.0}), (std::vector<bool>{false, false, false}));
  // The window is full and has its 2 hits, yet the cooldown still holds: the gate judges the
  // counters as it finds them, before adding the crash at hand. Release therefore comes one crash
  // later.
  EXPECT_EQ(d.cfg_state.cooldown_shadow_seen, 3);
  EXPECT_EQ(d.cfg_state.cooldown_shadow_hits, 2);
  // The fourth crash finds 3 seen and 2 hits: it goes on, and is not counted.
  EXPECT_EQ(cooldown_crashes({1.0}), (std::vector<bool>{true}));
  // The releasing crash was 1.0, itself a miss, so the verdict rests on the three counted crashes
  // alone.
  EXPECT_FALSE(d.cfg_state.cooldown_active);
  // Each line shows the count before its own crash is added, hence 0/3 for the first crash and 2/3
  // for the third.
  EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                 "[12:00:00]   cooldown ativo (shadow 0/3) → não aposta",
                                 "[12:00:00]   cooldown ativo (shadow 1/3) → não aposta",
                                 "[12:00:00]   cooldown ativo (shadow 2/3) → não aposta",
                             }));
}

TEST_F(GatesTest, FailedShadowWindowRestartsWithTheJudgingCrash) {
  d.state = {{"cooldown_n_misses", 1}, {"cooldown_value", 3}, {"cooldown_k_min", 2}};
  d.cfg_state.misses_consec = 1;
  trigger(d.state, d.cfg_state);
  console.clear();

  // The first three crashes give 3 seen and 1 hit (2.5), short of the 2 needed. The fourth, 5.0,
  // finds the window failed and is held back as well, although it reaches the target.
  EXPECT_EQ(cooldown_crashes({1.2, 1.2, 2.5, 5.0}), (std::vector<bool>{false, false, false, false}));
  EXPECT_TRUE(d.cfg_state.cooldown_active);
  // The crash that judged the failed window is the first of the next one.
  EXPECT_EQ(d.cfg_state.cooldown_shadow_seen, 1);
  // The restarted window already holds the 5.0, which reaches 1.5 and so counts as both seen and
  // hit. Had it been dropped, the next window would need one crash more.
  EXPECT_EQ(d.cfg_state.cooldown_shadow_hits, 1);
  EXPECT_EQ(console.lines().back(),
            "[12:00:00]   cooldown ativo (shadow reiniciado (não atingiu 2)) → não aposta");
}

TEST_F(GatesTest, ShadowValueZeroQuotesTenButJudgesAfterEight) {
  d.state = {{"cooldown_n_misses", 1}, {"cooldown_value", 0}};
  d.cfg_state.misses_consec = 1;
  trigger(d.state, d.cfg_state);
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{
                "[engine] cooldown SHADOW ativado (1 misses; precisa de ≥4 hits em 10 sinais)"}));

  // Eight hits fill the window without opening the gate. The eighth still finds 7 seen, as the
  // line below shows, and the ninth finds all 8 and passes.
  EXPECT_EQ(cooldown_crashes(std::vector<double>(8, 5.0)), std::vector<bool>(8, false));
  EXPECT_EQ(console.lines().back(), "[12:00:00]   cooldown ativo (shadow 7/8) → não aposta");
  EXPECT_EQ(cooldown_crashes({5.0}), (std::vector<bool>{true}));
  EXPECT_FALSE(d.cfg_state.cooldown_active);
}

TEST_F(GatesTest, TimerCooldownRunsOutAfterItsMinutes) {
  // In timer mode `cooldown_value` is minutes, not a number of crashes: 10 becomes 600 seconds.
  // The start line quotes the actual run of misses, 3, rather than the threshold of 2.
  d.state = {{"cooldown_n_misses", 2}, {"cooldown_mode", "timer"}, {"cooldown_value", 10}};
  d.cfg_state.misses_consec = 3;
  trigger(d.state, d.cfg_state);
  EXPECT_DOUBLE_EQ(d.cfg_state.cooldown_until_ts, clock.now() + 600.0);

  // After half a second 599.5 s remain, printed as 599. The steps are halves, which a double holds
  // exactly, so the last one lands precisely on the deadline.
  clock.advance(0.5);
  EXPECT_EQ(cooldown_crashes({5.0}), (std::vector<bool>{false}));
  clock.advance(599.0);  // 0.5 s left: the fraction is dropped
  EXPECT_EQ(cooldown_crashes({5.0}), (std::vector<bool>{false}));
  EXPECT_EQ(d.cfg_state.cooldown_shadow_seen, 0);  // nothing counted in timer mode

  clock.advance(0.5);
  // Asked directly rather than through the gate, because a passing gate prints no line and the
  // reason would go unseen. The call is no mere query: at exactly 600 s it finds the timer over
  // and clears `cooldown_active` itself.
  auto [active, reason] = cooldown_active(d.state, d.cfg_state, clock);
  EXPECT_FALSE(active);
  EXPECT_EQ(reason, "timer expirou");
  EXPECT_FALSE(d.cfg_state.cooldown_active);
  EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                 "[engine] cooldown TIMER 10min ativado (3 misses consecutivos)",
                                 "[12:00:00]   cooldown ativo (timer 599s restantes) → não aposta",
                                 "[12:00:00]   cooldown ativo (timer 0s restantes) → não aposta",
                             }));
}

TEST_F(GatesTest, TimerLengthDefaultsToTenMinutes) {
  d.state = {{"cooldown_n_misses", 1}, {"cooldown_mode", "timer"}};
  d.cfg_state.misses_consec = 1;
  trigger(d.state, d.cfg_state);
  // The deadline is an absolute time on the injected clock's scale, so it is compared with
  // `clock.now()` and not with the wall clock.
  EXPECT_DOUBLE_EQ(d.cfg_state.cooldown_until_ts, clock.now() + 600.0);
  EXPECT_EQ(console.lines().back(), "[engine] cooldown TIMER 10min ativado (1 misses consecutivos)");
}

TEST_F(GatesTest, NoCooldownLetsEveryCrashThrough) {
  // With no cooldown running the size of the crash plays no part: 1.0 is under the lower target
  // and still passes.
  EXPECT_EQ(cooldown_crashes({1.0, 50.0}), (std::vector<bool>{true, true}));
  EXPECT_TRUE(console.lines().empty());
}

// ---- observe gate and tail trigger ----

TEST_F(GatesTest, ObserveRounds) {
  d.state = {{"observe_mode", "rounds"}, {"observe_n_rounds", 1}};
  for (int i = 0; i < 3; ++i) {
    // The check counts the crash at hand before comparing, so from 0 a threshold of 1 is met at
    // once, every time.
    d.cfg_state.observe_seen = 0;  // as after a placement
    EXPECT_EQ(observe_check(d.state, d.cfg_state, 1.0),
              std::make_pair(true, std::string("OBSERVE rounds 1 ✓")));
  }

  d.state["observe_n_rounds"] = 3;
  d.cfg_state.observe_seen = 0;
  EXPECT_EQ(observe_check(d.state, d.cfg_state, 1.0),
            std::make_pair(false, std::string("OBSERVE rounds 1/3")));
  // Same arguments, different answer: each call adds one to `observe_seen`. The check must run
  // once per crash, or rounds would be counted twice.
  EXPECT_EQ(observe_check(d.state, d.cfg_state, 1.0),
            std::make_pair(false, std::string("OBSERVE rounds 2/3")));
  EXPECT_EQ(observe_check(d.state, d.cfg_state, 1.0),
            std::make_pair(true, std::string("OBSERVE rounds 3 ✓")));

  d.state.erase("observe_n_rounds");  // 8 by default
  d.cfg_state.observe_seen = 0;
  EXPECT_EQ(observe_check(d.state, d.cfg_state, 1.0),
            std::make_pair(false, std::string("OBSERVE rounds 1/8")));
}

TEST_F(GatesTest, ObserveTailLooksAtTheLastWindowOfHistory) {
  // The tail needs a crash of at least 10, so the 9.99 in this history is not enough.
  d.state = {{"observe_mode", "tail"}, {"tail_window_n", 5}};
  d.cfg_state.history_recent = {1.3, 2.0, 9.99, 1.1, 4.0};
  const auto holding = std::make_pair(false, std::string("OBSERVE tail aguardando ≥10× nas últimas 5"));
  const auto open = std::make_pair(true, std::string("OBSERVE tail (10× em últimas 5) ✓"));
  // The answer comes from `history_recent`, whose last entry is already the 4.0 passed in. The
  // caller has to append a crash to the history before asking, as the push of 10.0 below does.
  EXPECT_EQ(observe_check(d.state, d.cfg_state, 4.0), holding);
  d.cfg_state.history_recent.push_back(10.0);  // the crash being handled
  EXPECT_EQ(observe_check(d.state, d.cfg_state, 10.0), open);
  // Five more crashes push the tail out of the window.
  for (double v : {1.0, 1.0, 1.0, 1.0, 1.0}) d.cfg_state.history_recent.push_back(v);
  EXPECT_EQ(observe_check(d.state, d.cfg_state, 1.0), holding);
  // A window longer than the history looks at all of it.
  d.cfg_state.history_recent = {12.0, 1.0};
  EXPECT_EQ(observe_check(d.state, d.cfg_state, 1.0), open);
}

TEST_F(GatesTest, ObserveZgapStreakAndOtherModes) {
  // This mode reuses `observe_n_rounds` as the length of streak it needs, reached at equality. It
  // only reads `zgap_streak`; `update_zgap_streak` maintains it.
  d.state = {{"observe_mode", "zgap_streak"}, {"observe_n_rounds", 3}};
  d.cfg_state.zgap_streak = 2;
  EXPECT_EQ(observe_check(d.state, d.cfg_state, 1.0),
            std::make_pair(false, std::string("OBSERVE zgap_streak 2/3")));
  d.cfg_state.zgap_streak = 3;
  EXPECT_EQ(observe_check(d.state, d.cfg_state, 1.0),
            std::make_pair(true, std::string("OBSERVE zgap_streak 3 ≥ 3 ✓")));

  // A missing, null, "off" or unknown mode leaves the gate open with an empty reason, so a
  // misspelt setting does not hold bets back.
  for (Json st : {Json::object(), Json{{"observe_mode", "off"}}, Json{{"observe_mode", nullptr}},
                  Json{{"observe_mode", "whatever"}}}) {
    EXPECT_EQ(observe_check(st, d.cfg_state, 1.0), std::make_pair(true, std::string())) << st.dump();
  }
  // Neither the streak mode nor the inactive modes touched the counter that belongs to rounds
  // mode.
  EXPECT_EQ(d.cfg_state.observe_seen, 0);
}

TEST_F(GatesTest, ZgapStreakFollowsTheStoredColour) {
  d.zgap_color = "green";
  // Green adds one to the streak; red and null put it back to 0. The function works on the colour
  // it is given and fetches nothing.
  update_zgap_streak(d.zgap_color, d.cfg_state);
  update_zgap_streak(d.zgap_color, d.cfg_state);
  EXPECT_EQ(d.cfg_state.zgap_streak, 2);
  for (Json c : {Json("red"), Json(nullptr)}) {
    // Set again for each colour, since the first reset would otherwise leave 0 and the second case
    // would prove nothing.
    d.cfg_state.zgap_streak = 2;
    d.zgap_color = c;
    update_zgap_streak(d.zgap_color, d.cfg_state);
    EXPECT_EQ(d.cfg_state.zgap_streak, 0) << c.dump();
  }
}

struct OrCase {
  const char* name;
  Json settings;
  std::vector<double> history;  // newest last
  bool bets;
  const char* line;  // nullptr: nothing printed
};

TEST_F(GatesTest, ObserveAndTailCombineWithOr) {
  const Json rounds3 = {{"observe_mode", "rounds"}, {"observe_n_rounds", 3}};
  const Json rounds1 = {{"observe_mode", "rounds"}, {"observe_n_rounds", 1}};
  // Takes the settings by value, so the two shared const bases stay as they are for the cases that
  // use them without the tail.
  auto with_tail = [](Json s) {
    s["tail_enabled"] = true;
    return s;
  };
  const std::vector<double> calm = {1.5, 2.0, 3.0};
  const std::vector<double> tail = {1.5, 12.0, 3.0};
  // With both triggers set a line is printed whatever the outcome; with a single one, only when it
  // holds the bet back. Cases without `tail_window_n` show the default window of 5.
  const OrCase cases[] = {
      {"both held", with_tail(rounds3), calm, false,
       "[12:00:00]   OBSERVE rounds 1/3 E cauda inativa (sem ≥10× nas últimas 5) → não aposta (OR)"},
      {"tail only passes", with_tail(rounds3), tail, true,
       "[12:00:00]   gatilho cauda ativo ✓ (observe ainda em OBSERVE rounds 1/3)"},
      {"observe only passes", with_tail(rounds1), calm, true,
       "[12:00:00]   gatilho observe rounds 1 ✓ ✓ (cauda inativa (sem ≥10× nas últimas 5))"},
      {"both pass", with_tail(rounds1), tail, true, "[12:00:00]   ambos gatilhos ativos ✓"},
      {"observe alone held", rounds3, tail, false, "[12:00:00]   OBSERVE rounds 1/3 → não aposta"},
      {"observe alone passes", rounds1, calm, true, nullptr},
      {"tail alone held", Json{{"tail_enabled", true}}, calm, false,
       "[12:00:00]   cauda inativa (sem ≥10× nas últimas 5) → não aposta"},
      {"tail alone passes", Json{{"tail_enabled", true}}, tail, true, nullptr},
      {"tail switched off", Json{{"tail_enabled", false}, {"observe_mode", "off"}}, calm, true, nullptr},
      {"neither", Json::object(), calm, true, nullptr},
      // An observe mode sent as null counts as no observe trigger: the tail decides.
      {"null observe, tail held", Json{{"tail_enabled", true}, {"observe_mode", nullptr}}, calm, false,
       "[12:00:00]   cauda inativa (sem ≥10× nas últimas 5) → não aposta"},
      {"window of two",
       Json{{"tail_enabled", true}, {"tail_window_n", 2}},
       {12.0, 1.0, 1.0},
       false,
       "[12:00:00]   cauda inativa (sem ≥10× nas últimas 2) → não aposta"},
  };
  for (const auto& c : cases) {
    console.clear();
    d.state = c.settings;
    // The cases share one fixture, and each check moves this counter. Without the reset, the
    // "rounds 1/3" texts would depend on the order of the table.
    d.cfg_state.observe_seen = 0;
    d.cfg_state.history_recent.assign(c.history.begin(), c.history.end());
    EXPECT_EQ(printed("12:00:00", observe_tail_gate(d.state, d.cfg_state, c.history.back())), c.bets)
        << c.name;
    // A null line becomes an empty list, so an unexpected line fails the case just as a missing
    // one does.
    EXPECT_EQ(console.lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
        << c.name;
  }
}

TEST_F(GatesTest, ObserveCounterMovesEvenWhenTheTailDecides) {
  d.state = {{"observe_mode", "rounds"}, {"observe_n_rounds", 3}, {"tail_enabled", true}};
  d.cfg_state.history_recent = {15.0};
  EXPECT_TRUE(printed("12:00:00", observe_tail_gate(d.state, d.cfg_state, 15.0)));
  EXPECT_TRUE(printed("12:00:00", observe_tail_gate(d.state, d.cfg_state, 15.0)));
  // The tail let both crashes through, yet both were counted. Skipping the observe check whenever
  // the tail is active would leave 0 here and delay the observe trigger once the tail has passed.
  EXPECT_EQ(d.cfg_state.observe_seen, 2);
}

// ---- z-gap, with the cloud out of reach ----

TEST(ZgapGate, UnreachableCloudFallsBackToTheLastColour) {
  struct Case {
    const char* name;
    // Kept apart from `color` because never stored and stored as null differ in the output: the
    // first prints "off", the second "None". Both hold the bet back.
    bool stored;  // whether a colour is stored at all
    Json color;
    bool bets;
    const char* line;
  };
  const Case cases[] = {
      {"green", true, "green", true, nullptr},
      {"red", true, "red", false, "[09:15:00]   z-gap=red → não aposta (skipped=1)"},
      {"none stored", false, nullptr, false, "[09:15:00]   z-gap=off → não aposta (skipped=1)"},
      {"null", true, nullptr, false, "[09:15:00]   z-gap=None → não aposta (skipped=1)"},
  };
  for (const auto& c : cases) {
    RunContext ctx;
    ctx.cloud_url = "http://127.0.0.1:" + std::to_string(free_port());
    ctx.api_key = "qvo_test_key";
    {
      // The handle ends with this block, so it is not held while the gate works on the same run
      // data.
      auto run = ctx.run.lock();
      run->engine = std::make_unique<StrategyEngine>(one_row(1.5, 3.0), Json(1.0));
      if (c.stored) run->zgap_color = c.color;
    }
    ConsoleCapture console;
    EXPECT_EQ(zgap_gate(ctx, "09:15:00"), c.bets) << c.name;
    auto lines = console.lines();
    // http_json's own line comes first; nothing else is said about the failure.
    ASSERT_FALSE(lines.empty());
    // Only the start is compared, since the rest of a network error's text depends on the system
    // and the port.
    EXPECT_EQ(lines.front().rfind("  network: ", 0), 0u) << c.name << ": " << lines.front();
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.name;
    // Each bet held back adds one to the engine's `skipped`, and a pass leaves it alone. Every
    // case has its own context, so the count never exceeds 1.
    EXPECT_EQ(ctx.run.lock()->engine->skipped, c.bets ? 0 : 1);
  }
}

// ---- cap and z-gap against the simulated cloud ----

class CloudGatesTest : public ::testing::Test {
 protected:
  // These gates talk to the cloud alone, so the simulator runs without its game.
  static SimProcess::Options no_game() {
    SimProcess::Options o;
    o.game = false;
    return o;
  }
  CloudGatesTest() : sim(no_game()) {
    ctx.cloud_url = sim.cloud_url();
    ctx.api_key = SimProcess::default_api_key();
    auto run = ctx.run.lock();
    run->engine = std::make_unique<StrategyEngine>(one_row(1.5, 3.0), Json(1.0));
    // Starts from the settings the simulated cloud really serves; the tests then override single
    // members locally. This fetch is itself logged as a request to the operator state path.
    run->state = ctx.cloud().get_operator_state();
  }
  size_t requests(const std::string& path) const { return sim.get("/control/requests?path=" + path).size(); }

  SimProcess sim;
  RunContext ctx;
  ConsoleCapture console;
};

TEST_F(CloudGatesTest, CapSwitchesTheOperatorOffOnTheCloud) {
  {
    auto run = ctx.run.lock();
    run->state["cap_diario_limit"] = 5;
    run->cfg_state.daily_bets_today = 4;
  }
  // Four bets against a limit of 5 still pass. The gate closes once the count reaches the limit,
  // so the fifth bet is the last of the day.
  EXPECT_TRUE(daily_cap_gate(ctx, "08:00:00"));
  EXPECT_EQ(requests("/api/v1/operator/state"), 1u);  // only the fetch above: nothing sent

  ctx.run.lock()->cfg_state.daily_bets_today = 5;
  EXPECT_FALSE(daily_cap_gate(ctx, "08:00:00"));
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"[08:00:00]   cap diário atingido (5/5) → desliga autoclick"}));
  // The switch-off has to show in both places, on the cloud and in the run's local copy of the
  // state.
  EXPECT_EQ(sim.get("/control/state").at("enabled"), false);
  EXPECT_EQ(ctx.run.lock()->state.at("enabled"), false);
}

TEST_F(CloudGatesTest, FailedSwitchOffIsReportedAndStillStopsTheBet) {
  {
    auto run = ctx.run.lock();
    run->state["cap_diario_limit"] = 1;
    // The count is already past the limit, 3 against 1, so the gate must compare with "at least"
    // and not with equality.
    run->cfg_state.daily_bets_today = 3;
  }
  // The fixture has done its fetch by now, so the single planned failure falls on the switch-off
  // request.
  sim.post("/control/fail", {{"path", "/api/v1/operator/state"}, {"status", 500}, {"count", 1}});
  EXPECT_FALSE(daily_cap_gate(ctx, "08:00:00"));
  const auto lines = console.lines();
  // Three lines in order: the gate's announcement, the HTTP layer's own report, then the gate's
  // report of the failure.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[08:00:00]   cap diário atingido (3/1) → desliga autoclick");
  EXPECT_EQ(lines[1].rfind("  HTTP 500: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "[08:00:00]   falha desligando: HTTP Error 500: Internal Server Error");
  // The local copy changes only when the cloud accepts, so after a refusal both still say enabled,
  // while the bet is stopped regardless.
  EXPECT_EQ(ctx.run.lock()->state.at("enabled"), true);
  EXPECT_EQ(sim.get("/control/state").at("enabled"), true);
}

TEST_F(CloudGatesTest, NoCapMeansNoRequest) {
  for (Json limit : {Json(0), Json(nullptr)}) {
    // Zero and null both mean no limit, so even 1000 bets pass.
    ctx.run.lock()->state["cap_diario_limit"] = limit;
    ctx.run.lock()->cfg_state.daily_bets_today = 1000;
    EXPECT_TRUE(daily_cap_gate(ctx, "08:00:00"));
  }
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(CloudGatesTest, ZgapColourComesFromTheCloudAndIsStored) {
  EXPECT_TRUE(zgap_gate(ctx, "08:00:00"));
  EXPECT_EQ(ctx.run.lock()->zgap_color, "green");

  sim.post("/control/zgap", {{"color", "yellow"}});
  // Yellow blocks just as red does. The second call shows `skipped` adding up within a run, from 1
  // to 2, rather than being set.
  EXPECT_FALSE(zgap_gate(ctx, "08:00:01"));
  EXPECT_FALSE(zgap_gate(ctx, "08:00:02"));
  EXPECT_EQ(ctx.run.lock()->zgap_color, "yellow");
  EXPECT_EQ(ctx.run.lock()->engine->skipped, 2);
  EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                 "[08:00:01]   z-gap=yellow → não aposta (skipped=1)",
                                 "[08:00:02]   z-gap=yellow → não aposta (skipped=2)",
                             }));

  // The cloud failing: the colour stored last decides, and stays stored.
  sim.post("/control/zgap", {{"color", "green"}});
  // Put back by hand because the gate's last successful fetch stored yellow, and the next one will
  // fail: with yellow left in place the gate would hold the bet.
  ctx.run.lock()->zgap_color = "green";
  sim.post("/control/fail", {{"path", "/api/v1/zgap/state"}, {"status", 502}, {"count", 1}});
  console.clear();
  EXPECT_TRUE(zgap_gate(ctx, "08:00:03"));
  // The one line is the HTTP layer's; a gate that passes on the stored colour adds none of its
  // own.
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_EQ(console.lines()[0].rfind("  HTTP 502: ", 0), 0u);
}

}  // namespace
}  // namespace quorvane::test
