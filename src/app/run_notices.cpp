/*
 * Turns the events of a run, and its end, into desktop notices with their title and text ready to
 * show. on_event tests which event it holds, picks the kind and the words, and hands them to post,
 * the one place that builds a notice or holds it back by the time its kind last went out. Those
 * times are state shared by the branches: two causes with the same kind silence each other, and
 * cloud_stopped reads them to learn whether the cap was just told. There is no lock here, so calls
 * on one object must not overlap.
 */
#include "run_notices.h"

#include <chrono>
#include <utility>
#include <variant>

#include "balance_check.h"
#include "day_limits.h"
#include "gates.h"
#include "run_listeners.h"

namespace quorvane {

RunNotices::RunNotices(std::function<double()> now) : now_(std::move(now)) {
  // An empty function, the default nullptr included, is replaced here, so now_ can be called later
  // without a test. A steady clock keeps a change of the wall time from stretching or cutting the
  // intervals.
  if (!now_) {
    now_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
}

std::optional<Notice> RunNotices::post(NoticeKind kind, std::string title, std::string text) {
  const double t = now_();
  auto it = last_posted_.find(kind);
  // A held-back notice leaves the stored time alone, so the interval runs from the last notice
  // that went out: posts at 0, 599 and 600 s give a notice, nothing, and a notice.
  if (it != last_posted_.end() && t - it->second < REPEAT_AFTER_S) return std::nullopt;
  last_posted_[kind] = t;
  return Notice{kind, std::move(title), std::move(text)};
}

std::optional<Notice> RunNotices::daily_cap() {
  return post(NoticeKind::DailyCap, "Cap diário atingido",
              "O cap diário foi atingido; o operator parou de apostar.");
}

std::optional<Notice> RunNotices::on_event(const RunEvent& e) {
  if (const auto* r = std::get_if<BetRefused>(&e)) {
    if (r->skipped) return std::nullopt;
    return post(NoticeKind::BetRefused, "A casa recusou uma aposta", refusal_words(*r));
  }
  if (const auto* b = std::get_if<BalanceChecked>(&e)) {
    if (!b->outcome.mismatch) return std::nullopt;
    return post(NoticeKind::BalanceMismatch, "Saldo da casa não confere", balance_mismatch_line(b->outcome));
  }
  if (const auto* g = std::get_if<GateEvent>(&e)) {
    if (g->verdict.allows) return std::nullopt;
    if (g->verdict.gate == Gate::daily_cap) return daily_cap();
    if (g->verdict.gate == Gate::max_stake)
      return post(NoticeKind::StakeCeiling, "Aposta acima do teto", gate_words(g->verdict));
    // Once when a limit stops the day (or a limit's value cannot be used), not on every held round.
    if ((g->verdict.gate == Gate::loss_limit || g->verdict.gate == Gate::profit_target ||
         g->verdict.gate == Gate::losing_streak) &&
        !quiet_verdict(g->verdict))
      return post(NoticeKind::UserLimit, "Limite atingido — o operator parou de apostar",
                  gate_words(g->verdict));
    return std::nullopt;
  }
  if (const auto* m = std::get_if<PageMismatch>(&e))
    return post(NoticeKind::PageMismatch, "A página do jogo mudou", page_mismatch_words(*m));
  if (const auto* c = std::get_if<CloudStopped>(&e)) return cloud_stopped(*c);
  if (const auto* l = std::get_if<LeftPairTaken>(&e)) {
    if (l->how != "none") return std::nullopt;
    return post(NoticeKind::PairUnknown, "Par sem resultado conhecido", left_pair_words(*l));
  }
  if (const auto* u = std::get_if<PairUnknown>(&e))
    return post(NoticeKind::PairUnknown, "Aposta sem resultado conhecido", pair_unknown_words(*u));
  if (std::holds_alternative<BackgroundClockThrottled>(e))
    return post(NoticeKind::BackgroundClock, "Aba do jogo em segundo plano", background_clock_words());
  if (std::holds_alternative<GameAwaited>(e)) {
    const double t = now_();
    // Only the first of a row of these events sets the start. With the start at 100 s, an event at
    // 160 s is still silent and one at 161 s gives the notice.
    if (!game_missing_since_) game_missing_since_ = t;
    if (t - *game_missing_since_ > GAME_MISSING_AFTER_S)
      return post(
          NoticeKind::GameMissing, "Jogo não encontrado",
          "O Aviator não está aberto no Brave há mais de um minuto; o operator não aposta até abri-lo.");
    return std::nullopt;
  }
  // Attached to the game's frame: it is no longer missing.
  if (std::holds_alternative<GameAttached>(e)) game_missing_since_.reset();
  return std::nullopt;
}

std::optional<Notice> RunNotices::cloud_stopped(const CloudStopped& s) {
  if (s.paused) {
    if (s.reason == "cap_diario") return daily_cap();
    return post(NoticeKind::CloudPaused, "Operator pausado pela cloud", "Motivo: " + s.reason);
  }
  // The operator switches itself off at the cap: that has been told already.
  auto cap = last_posted_.find(NoticeKind::DailyCap);
  // Looks at the cap's time without renewing it. The minute is the missing-game constant, so
  // changing that one moves this window too.
  if (cap != last_posted_.end() && now_() - cap->second < GAME_MISSING_AFTER_S) return std::nullopt;
  return post(NoticeKind::CloudOff, "Operator desligado pela cloud",
              s.reason.empty() ? "A cloud desligou o autoclick." : "Motivo: " + s.reason);
}

std::optional<Notice> RunNotices::on_run_ended(const std::string& reason) {
  return post(NoticeKind::RunStopped, "O operator parou", reason.empty() ? "parado" : reason);
}

}  // namespace quorvane
