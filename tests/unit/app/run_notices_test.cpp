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

  // The kind posted for a console line, if any.
  std::optional<NoticeKind> line(const std::string& text) {
    auto n = notices.on_line(text);
    return n ? std::optional<NoticeKind>(n->kind) : std::nullopt;
  }
  std::optional<NoticeKind> state(const Json& st) {
    auto n = notices.on_state(st);
    return n ? std::optional<NoticeKind>(n->kind) : std::nullopt;
  }
};

TEST(RunNotices, ConsoleLinesThatMatterAndTheirText) {
  const struct {
    std::string line;
    std::optional<NoticeKind> kind;
    std::string text;  // empty: not checked
  } cases[] = {
      {"    ⚠️ a casa recusou a aposta de P1 (saldo insuficiente) → não conta", NoticeKind::BetRefused,
       "⚠️ a casa recusou a aposta de P1 (saldo insuficiente) → não conta"},
      {"⚠️ saldo da casa mudou R$-2.00 mas o operator registrou R$+1.00 (saldo agora R$98.00)",
       NoticeKind::BalanceMismatch,
       "⚠️ saldo da casa mudou R$-2.00 mas o operator registrou R$+1.00 (saldo agora R$98.00)"},
      {"[12:00:00]   cap diário atingido (40/40) → desliga autoclick", NoticeKind::DailyCap, ""},
      {"  AVISO: a página do jogo não permite o relógio em segundo plano — mantenha a aba do jogo na frente",
       NoticeKind::BackgroundClock, ""},
      {"    ⚠️ P0: painel não encontrado", std::nullopt, ""},
      {"[12:00:00] crash   2.00x → ganhou", std::nullopt, ""},
      {"  alvo: iframe Spribe (https://aviator-next.spribegaming.com/...)", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    RunNotices notices([] { return 0.0; });
    auto n = notices.on_line(c.line);
    ASSERT_EQ(n.has_value(), c.kind.has_value()) << c.line;
    if (!n) continue;
    EXPECT_EQ(n->kind, *c.kind) << c.line;
    EXPECT_FALSE(n->title.empty());
    if (!c.text.empty()) EXPECT_EQ(n->text, c.text);
  }
}

TEST(RunNotices, OnePerKindPerTenMinutes) {
  Script s;
  const std::string refused = "    ⚠️ a casa recusou a aposta de P0 (x) → não conta";
  EXPECT_EQ(s.line(refused), NoticeKind::BetRefused);
  s.now += 599;
  EXPECT_EQ(s.line(refused), std::nullopt);
  // Another kind is not held back by it.
  EXPECT_EQ(
      s.line("⚠️ saldo da casa mudou R$-1.00 mas o operator registrou R$+0.00 (saldo agora R$1.00)"),
      NoticeKind::BalanceMismatch);
  s.now += 1;
  EXPECT_EQ(s.line(refused), NoticeKind::BetRefused);
  EXPECT_EQ(s.notices.on_run_ended("parado: cap")->kind, NoticeKind::RunStopped);
  EXPECT_EQ(s.notices.on_run_ended("de novo"), std::nullopt);
}

TEST(RunNotices, GameMissingForMoreThanAMinute) {
  Script s;
  const std::string waiting =
      "  aguardando o jogo: nenhum iframe do Aviator aberto ainda (faça login e abra o jogo no Brave)";
  EXPECT_EQ(s.line(waiting), std::nullopt);
  s.now += 60;
  EXPECT_EQ(s.line(waiting), std::nullopt);
  s.now += 1;
  EXPECT_EQ(s.line(waiting), NoticeKind::GameMissing);
  // Found, then missing again: the minute starts over (and the ten minutes still hold after).
  s.now += 600;
  s.line("  alvo: iframe Spribe (https://aviator-next.spribegaming.test/game/...)");
  EXPECT_EQ(s.line(waiting), std::nullopt);
  s.now += 61;
  EXPECT_EQ(s.line(waiting), NoticeKind::GameMissing);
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
  EXPECT_EQ(s.line("[12:00:00]   cap diário atingido (40/40) → desliga autoclick"), NoticeKind::DailyCap);
  s.now += 3;
  EXPECT_EQ(s.state(Json{{"enabled", false}}), std::nullopt);
}

}  // namespace
}  // namespace quorvane
