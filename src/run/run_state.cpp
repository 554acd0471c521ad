#include "run_state.h"

#include "console_log.h"
#include "state_values.h"

namespace quorvane {

void RunShared::release_cap() {
  reset_engine();
  cap_release_pending = false;
  console_print("\n[engine] cap destravado pela cloud → reset local (P&L=0, round=1)");
}

void RunShared::apply_daily_reset(const std::string& today) {
  reset_engine();
  SessionCounters& cs = cfg_state;
  cs.misses_consec = 0;
  cs.cooldown_active = false;
  cs.observe_seen = 0;
  cs.zgap_streak = 0;
  cs.last_reset_date = today;
  daily_reset_pending.reset();
  console_print("\n[engine] auto-reset diário aplicado (" + today + ") — P&L, ciclos, cap zerados");
}

void RunShared::reset_engine() {
  engine->reset();
  cfg_state.daily_bets_today = 0;
  reported = ReportedProgress{};  // the cloud shows our zeros only after the next heartbeat
}

void RunShared::apply_deferred_resets() {
  if (!engine) return;
  if (daily_reset_pending) apply_daily_reset(*daily_reset_pending);
  if (cap_release_pending) release_cap();
}

void RunShared::rebuild_engine(const EngineBuild& b) {
  console_print("\n[engine] rebuild: " + plain(b.code) + " unit=R$" + plain_double(b.unit));
  engine = std::make_unique<StrategyEngine>(b.schedule, Json(b.unit));
  engine_code = b.code;
  deferred_rebuild.reset();
  // A new session waiting for the old engine's pair has nothing left to wait for.
  session_reset_pending = false;
}

}  // namespace quorvane
