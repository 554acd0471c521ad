// Which run events become desktop notices, and how often.
#include "run_notices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// One scripted event at a time on a clock the test moves.
struct Script {
  double now = 1000.0;
  RunNotices notices{[this] { return now; }};

  // The kind posted for a run event, if any.
  std::optional<NoticeKind> event(const RunEvent& e) {
    auto n = notices.on_event(e);
    return n ? std::optional<NoticeKind>(n->kind) : std::nullopt;
  }
  std::optional<NoticeKind> state(const Json& st) {
    auto n = notices.on_state(st);
    return n ? std::optional<NoticeKind>(n->kind) : std::nullopt;
  }
};

GateVerdict held(Gate g) {
  GateVerdict v{g, false};
  v.said = "x";
  return v;
}

BalanceChecked mismatch(double house, double booked, double balance) {
  return BalanceChecked{{balance, house, booked, true}};
}

TEST(RunNotices, EventsThatMatterAndTheirText) {
  const struct {
    const char* name;
    RunEvent event;
    std::optional<NoticeKind> kind;
    std::string text;  // empty: not checked
  } cases[] = {
      {"refused", BetRefused{3, 1, false, "saldo insuficiente"}, NoticeKind::BetRefused,
       "⚠️ a casa recusou a aposta de P1 (saldo insuficiente) → não conta"},
      {"skipped", BetRefused{3, 0, true, "Cancelar"}, std::nullopt, ""},
      {"balance", mismatch(-2.0, 1.0, 98.0), NoticeKind::BalanceMismatch,
       "⚠️ saldo da casa mudou R$-2.00 mas o operator registrou R$+1.00 (saldo agora R$98.00)"},
      {"balance agrees", BalanceChecked{{98.0, 1.0, 1.0, false}}, std::nullopt, ""},
      {"cap", GateEvent{"12:00:00", held(Gate::daily_cap)}, NoticeKind::DailyCap, ""},
      {"another gate", GateEvent{"12:00:00", held(Gate::zgap)}, std::nullopt, ""},
      {"cap open", GateEvent{"12:00:00", GateVerdict{Gate::daily_cap}}, std::nullopt, ""},
      {"background clock", BackgroundClockThrottled{}, NoticeKind::BackgroundClock,
       "AVISO: a página do jogo não permite o relógio em segundo plano — mantenha a aba do jogo na frente "
       "(escondida, o saque pode atrasar)"},
      {"settled", PairSettled{"12:00:00", 2.0, "reset"}, std::nullopt, ""},
      {"attached", GameAttached{"https://aviator-next.spribegaming.com/"}, std::nullopt, ""},
      {"run stopped by hand", RunEnded{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    RunNotices notices([] { return 0.0; });
    auto n = notices.on_event(c.event);
    ASSERT_EQ(n.has_value(), c.kind.has_value()) << c.name;
    if (!n) continue;
    EXPECT_EQ(n->kind, *c.kind) << c.name;
    EXPECT_FALSE(n->title.empty());
    if (!c.text.empty()) EXPECT_EQ(n->text, c.text) << c.name;
  }
}

TEST(RunNotices, OnePerKindPerTenMinutes) {
  Script s;
  const BetRefused refused{1, 0, false, "x"};
  EXPECT_EQ(s.event(refused), NoticeKind::BetRefused);
  s.now += 599;
  EXPECT_EQ(s.event(refused), std::nullopt);
  // Another kind is not held back by it.
  EXPECT_EQ(s.event(mismatch(-1.0, 0.0, 1.0)), NoticeKind::BalanceMismatch);
  s.now += 1;
  EXPECT_EQ(s.event(refused), NoticeKind::BetRefused);
  EXPECT_EQ(s.notices.on_run_ended("parado: cap")->kind, NoticeKind::RunStopped);
  EXPECT_EQ(s.notices.on_run_ended("de novo"), std::nullopt);
}

TEST(RunNotices, GameMissingForMoreThanAMinute) {
  Script s;
  EXPECT_EQ(s.event(GameAwaited{}), std::nullopt);
  s.now += 60;
  EXPECT_EQ(s.event(GameAwaited{}), std::nullopt);
  s.now += 1;
  EXPECT_EQ(s.event(GameAwaited{}), NoticeKind::GameMissing);
  // Found, then missing again: the minute starts over (and the ten minutes still hold after).
  s.now += 600;
  s.event(GameAttached{"https://aviator-next.spribegaming.test/game/"});
  EXPECT_EQ(s.event(GameAwaited{}), std::nullopt);
  s.now += 61;
  EXPECT_EQ(s.event(GameAwaited{}), NoticeKind::GameMissing);
}

TEST(RunNotices, CloudSwitchesOffAndPausesAreChangesNotStates) {
  Script s;
  const Json on{{"enabled", true}, {"paused_reason", nullptr}};
  // Off or paused from the start: nothing changed.
  EXPECT_EQ(s.state(Json{{"enabled", false}, {"paused_reason", "manutenção"}}), std::nullopt);
  EXPECT_EQ(s.state(on), std::nullopt);
  EXPECT_EQ(s.state(on), std::nullopt);
  auto paused = s.notices.on_state(Json{{"enabled", true}, {"paused_reason", "manutenção"}});
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->kind, NoticeKind::CloudPaused);
  EXPECT_EQ(paused->text, "Motivo: manutenção");
  EXPECT_EQ(s.state(on), std::nullopt);
  EXPECT_EQ(s.state(Json{{"enabled", false}, {"paused_reason", nullptr}}), NoticeKind::CloudOff);
  EXPECT_EQ(s.state(Json("offline")), std::nullopt);  // an unreachable cloud is not a change
  EXPECT_EQ(s.state(on), std::nullopt);
  // The cloud's cap pause is the daily cap.
  EXPECT_EQ(s.state(Json{{"enabled", true}, {"paused_reason", "cap_diario"}}), NoticeKind::DailyCap);
}

TEST(RunNotices, TheOperatorsOwnSwitchOffAtTheCapIsToldOnce) {
  Script s;
  s.state(Json{{"enabled", true}});
  EXPECT_EQ(s.event(GateEvent{"12:00:00", held(Gate::daily_cap)}), NoticeKind::DailyCap);
  s.now += 3;
  EXPECT_EQ(s.state(Json{{"enabled", false}}), std::nullopt);
}

}  // namespace
}  // namespace quorvane
