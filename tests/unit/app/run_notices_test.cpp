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
  // The lambda keeps this object's address and reads now on each call, so changing now is enough
  // to advance the clock. A copied Script would still read the original's clock.
  RunNotices notices{[this] { return now; }};

  // The kind posted for a run event, if any.
  std::optional<NoticeKind> event(const RunEvent& e) {
    auto n = notices.on_event(e);
    return n ? std::optional<NoticeKind>(n->kind) : std::nullopt;
  }
};

// The false is what marks the gate as closed: the "cap open" row below builds a daily_cap verdict
// without it and expects no notice.
GateVerdict held(Gate g) { return GateVerdict{g, false}; }

// The arguments come in another order than the fields: mismatch(-2.0, 1.0, 98.0) fills balance 98,
// house -2 and booked 1.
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
      {"settled", PairSettled{"12:00:00", 2.0, PairOutcome::reset}, std::nullopt, ""},
      {"attached", GameAttached{"https://aviator-next.spribegaming.com/"}, std::nullopt, ""},
      {"run stopped by hand", RunEnded{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // A new object for each row keeps one row's ten-minute hold from silencing a later row of the
    // same kind. With the clock fixed at 0, a first notice must need no elapsed time.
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
  // 1000 + 599 + 1 = 1600 is exactly 600 seconds after the first notice, and that is enough. The
  // refusal swallowed at 1599 did not restart the wait, or this one would be held too.
  s.now += 1;
  EXPECT_EQ(s.event(refused), NoticeKind::BetRefused);
  EXPECT_EQ(s.notices.on_run_ended("parado: cap")->kind, NoticeKind::RunStopped);
  EXPECT_EQ(s.notices.on_run_ended("de novo"), std::nullopt);
}

TEST(RunNotices, GameMissingForMoreThanAMinute) {
  Script s;
  EXPECT_EQ(s.event(GameAwaited{}), std::nullopt);
  // Exactly 60 seconds is not enough; the notice comes at 61. The wait counts from the first
  // GameAwaited, and repeating the event does not restart it.
  s.now += 60;
  EXPECT_EQ(s.event(GameAwaited{}), std::nullopt);
  s.now += 1;
  EXPECT_EQ(s.event(GameAwaited{}), NoticeKind::GameMissing);
  // Found, then missing again: the minute starts over (and the ten minutes still hold after).
  s.now += 600;
  // At 1661 the ten minutes since the notice at 1061 are over, so only the restarted minute holds
  // back the next GameAwaited. The notice then comes at 1722, 61 seconds later.
  s.event(GameAttached{"https://aviator-next.spribegaming.test/game/"});
  EXPECT_EQ(s.event(GameAwaited{}), std::nullopt);
  s.now += 61;
  EXPECT_EQ(s.event(GameAwaited{}), NoticeKind::GameMissing);
}

TEST(RunNotices, CloudSwitchOffsAndPauses) {
  Script s;
  auto paused = s.notices.on_event(CloudStopped{"12:00:00", true, "manutenção"});
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->kind, NoticeKind::CloudPaused);
  EXPECT_EQ(paused->text, "Motivo: manutenção");
  // No time passes between the two stops, yet both are told, because a pause and a switch-off are
  // separate kinds. An empty reason gets a fixed sentence instead of a bare "Motivo: ".
  auto off = s.notices.on_event(CloudStopped{"12:00:05", false, ""});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->kind, NoticeKind::CloudOff);
  EXPECT_EQ(off->text, "A cloud desligou o autoclick.");
  // The cloud's cap pause is the daily cap.
  EXPECT_EQ(s.event(CloudStopped{"12:00:10", true, "cap_diario"}), NoticeKind::DailyCap);
}

TEST(RunNotices, TheOperatorsOwnSwitchOffAtTheCapIsToldOnce) {
  Script s;
  EXPECT_EQ(s.event(GateEvent{"12:00:00", held(Gate::daily_cap)}), NoticeKind::DailyCap);
  s.now += 3;
  // The same switch-off gives CloudOff in the test above, where no cap notice came first. Three
  // seconds after the cap it stays silent.
  EXPECT_EQ(s.event(CloudStopped{"12:00:03", false, ""}), std::nullopt);
}

TEST(RunNotices, ACeilingAndAPageThatStoppedMatching) {
  Script s;
  GateVerdict ceiling = held(Gate::max_stake);
  // Only s1 is over the ceiling, 12000 against 10000, so the text must quote that stake and not
  // the 1 of s2.
  ceiling.values = {{"s1", 12000.0}, {"s2", 1.0}, {"max_stake_brl", 10000.0}};
  auto n = s.notices.on_event(GateEvent{"12:00:00", ceiling});
  ASSERT_TRUE(n);
  EXPECT_EQ(n->kind, NoticeKind::StakeCeiling);
  EXPECT_EQ(n->text, "aposta de R$12000.00 acima do teto (max_stake_brl=R$10000.00) → não aposta");
  n = s.notices.on_event(PageMismatch{"botão de aposta P0"});
  ASSERT_TRUE(n);
  EXPECT_EQ(n->kind, NoticeKind::PageMismatch);
  EXPECT_EQ(
      n->text,
      "⚠️ a página do jogo não corresponde ao esperado (botão de aposta P0) → não aposta até "
      "voltar");
  // Held rounds after it are not told again.
  EXPECT_EQ(s.event(GateEvent{"12:00:30", held(Gate::page_mismatch)}), std::nullopt);
  EXPECT_EQ(s.event(PageMismatch{"botão de aposta P0"}), std::nullopt);
}

}  // namespace
}  // namespace quorvane
