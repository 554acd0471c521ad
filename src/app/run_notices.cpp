#include "run_notices.h"

#include <chrono>
#include <utility>
#include <variant>

#include "balance_check.h"
#include "run_listeners.h"

namespace quorvane {
namespace {

bool is_on(const Json& state, const char* key) {
  auto it = state.find(key);
  return it != state.end() && it->is_boolean() && it->get<bool>();
}

Json member(const Json& state, const char* key) {
  auto it = state.find(key);
  return it == state.end() ? Json() : *it;
}

}  // namespace

RunNotices::RunNotices(std::function<double()> now) : now_(std::move(now)) {
  if (!now_) {
    now_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
}

std::optional<Notice> RunNotices::post(NoticeKind kind, std::string title, std::string text) {
  const double t = now_();
  auto it = last_posted_.find(kind);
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
    if (g->verdict.gate == Gate::daily_cap && !g->verdict.allows) return daily_cap();
    return std::nullopt;
  }
  if (std::holds_alternative<BackgroundClockThrottled>(e))
    return post(NoticeKind::BackgroundClock, "Aba do jogo em segundo plano", background_clock_words());
  if (std::holds_alternative<GameAwaited>(e)) {
    const double t = now_();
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

std::optional<Notice> RunNotices::on_state(const Json& state) {
  if (!state.is_object()) return std::nullopt;
  std::optional<Json> before = std::move(last_state_);
  last_state_ = state;
  if (!before) return std::nullopt;  // the first reply is how things were, not a change
  const Json paused = member(state, "paused_reason");
  const bool now_paused = !paused.is_null() && !(paused.is_string() && paused.get<std::string>().empty());
  if (now_paused && paused != member(*before, "paused_reason")) {
    if (paused == Json("cap_diario")) return daily_cap();
    return post(NoticeKind::CloudPaused, "Operator pausado pela cloud", "Motivo: " + plain(paused));
  }
  // The operator switches itself off at the cap: that has been told already.
  auto cap = last_posted_.find(NoticeKind::DailyCap);
  const bool off_for_cap = cap != last_posted_.end() && now_() - cap->second < GAME_MISSING_AFTER_S;
  if (is_on(*before, "enabled") && !is_on(state, "enabled") && !off_for_cap)
    return post(NoticeKind::CloudOff, "Operator desligado pela cloud",
                now_paused ? "Motivo: " + plain(paused) : "A cloud desligou o autoclick.");
  return std::nullopt;
}

std::optional<Notice> RunNotices::on_run_ended(const std::string& reason) {
  return post(NoticeKind::RunStopped, "O operator parou", reason.empty() ? "parado" : reason);
}

}  // namespace quorvane
