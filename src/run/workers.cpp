#include "workers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cloud_strategy.h"
#include "console_log.h"
#include "day_limits.h"
#include "day_progress.h"
#include "journal_limits.h"
#include "left_pair.h"
#include "number_text.h"
#include "request_failure.h"
#include "settings.h"
#include "state_values.h"

namespace quorvane {

double round_cents(double v) {
  if (!std::isfinite(v)) return v;
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return std::strtod(buf, nullptr);
}

Json heartbeat_record(const RunShared& d) {
  const StrategyEngine& e = *d.engine;
  const double pnl = round_cents(e.daily_pnl);
  Json body = Json::object();
  body["current_round_idx"] = e.round_idx;
  body["cycles_completed"] = e.cycles_completed;
  body["cycles_lost"] = e.cycles_lost;
  body["daily_pnl_brl"] = pnl;
  body["pnl_total_brl"] = pnl;
  body["cap_diario_count"] = d.cfg_state.daily_bets_today;
  return body;
}

namespace {

void take_up_day(RunContext& ctx, RunShared& d, const EngineBuild& want, const Json& st,
                 std::vector<RunEvent>& told);

bool engine_shows_progress(const StrategyEngine& e) {
  return e.round_idx > 0 || std::fabs(e.daily_pnl) > 0.01 || e.cycles_completed > 0 || e.cycles_lost > 0;
}

// The cloud's switch-off or pause, when `st` brings one the snapshot `before` did not have.
std::optional<CloudStopped> cloud_stopped(const Json& before, const Json& st, const Clock& clock) {
  if (!before.contains("enabled") && !before.contains("paused_reason")) return std::nullopt;
  CloudStopped s;
  s.at = clock.format("%H:%M:%S");
  if (snapshot_pauses(st) && member_ref(st, "paused_reason") != member_ref(before, "paused_reason")) {
    s.paused = true;
    s.reason = plain_member(st, "paused_reason");
    return s;
  }
  if (flag_set(before, "enabled") && !flag_set(st, "enabled")) {
    if (snapshot_pauses(st)) s.reason = plain_member(st, "paused_reason");
    return s;
  }
  return std::nullopt;
}

// Steps of the poll that run under the lock, in their order. `reported` is what the cloud
// had been told by heartbeat when the state was requested.
void apply_polled_state(RunContext& ctx, RunShared& d, const Json& st, Json& last_paused,
                        const ReportedProgress& reported, std::vector<RunEvent>& told) {
  if (auto stopped = cloud_stopped(d.state, st, *ctx.clock)) told.push_back(std::move(*stopped));
  // End of the cloud's cap pause: start over locally, once the pair out is settled.
  Json new_paused = member_or_null(st, "paused_reason");
  if (last_paused.is_string() && last_paused.get<std::string>() == "cap_diario" && new_paused.is_null() &&
      d.engine) {
    if (d.pair_out()) {
      d.cap_release_pending = true;
      console_print("\n[engine] cap destravado pela cloud — aguardando rodada atual resolver...");
    } else {
      d.release_cap();
    }
  }
  // Resets that waited for a pair that is gone without a settlement (its placement failed).
  if (d.engine && !d.pair_out()) d.apply_deferred_resets();
  if (ctx.journal && new_paused != last_paused)
    ctx.journal->event("cloud_change", "paused=" + plain(new_paused));
  last_paused = new_paused;

  // A new session started on the dashboard: the cloud reports round 0 and no P&L while
  // the engine has progress of its own. The cloud only echoes our heartbeats, so its zeros
  // mean a new session only once a heartbeat has told it about progress; before that they
  // are merely stale (the first pair of a session settled between two heartbeats).
  const long long cloud_round = int_setting(st, "current_round_idx", 0);
  const double cloud_pnl = number_setting(st, "daily_pnl_brl", 0.0);
  if (d.engine && d.session_reset_pending && !d.pair_out()) {
    // The pair it waited for is gone without a settlement (its placement failed).
    d.reset_engine();
    d.session_reset_pending = false;
    console_print("\n[engine] nova sessão iniciada pelo dashboard → reset local");
  } else if (d.engine && cloud_round == 0 && std::fabs(cloud_pnl) < 0.01 &&
             engine_shows_progress(*d.engine) && reported.shows_progress() && !d.session_reset_pending) {
    if (d.pair_out()) {
      d.session_reset_pending = true;
      console_print("\n[engine] nova sessão solicitada — aguardando rodada atual resolver...");
    } else {
      d.reset_engine();
      console_print("\n[engine] nova sessão iniciada pelo dashboard → reset local");
      if (ctx.journal) ctx.journal->event("cloud_change", "nova sessão");
    }
  }

  if (ctx.journal && member_or_null(st, "enabled") != member_or_null(d.state, "enabled"))
    ctx.journal->event("cloud_change", "enabled=" + plain_member(st, "enabled"));
  // Merge, then the jitter bounds used at placement. The snapshot follows the cloud
  // whatever the engine step below does, so the off switch and pauses always arrive.
  for (auto it = st.begin(); it != st.end(); ++it) d.state[it.key()] = it.value();
  // A betting value that cannot be used holds new pairs (a gate says which) and leaves the
  // engine as it is until a sane snapshot comes.
  const BettingValuesCheck values = check_betting_values(st);
  d.bad_state_value = values.bad;
  if (values.bad) return;
  d.jitter_min_ms = values.values.jitter_min_ms;
  d.jitter_max_ms = values.values.jitter_max_ms;

  // Engine build.
  try {
    EngineBuild want = engine_build_for(ctx, st);
    const bool differs = !d.engine || d.engine->unit != want.unit || d.engine_code != want.code ||
                         d.engine->schedule != want.schedule;
    const bool already_deferred =
        d.deferred_rebuild && d.deferred_rebuild->code == want.code && d.deferred_rebuild->unit == want.unit;
    if (differs && !already_deferred && ctx.journal)
      ctx.journal->event("cloud_change", "strategy=" + plain(want.code) + " unit=" + plain_double(want.unit));
    if (!differs) {
      d.deferred_rebuild.reset();
    } else if (d.pair_out()) {
      d.deferred_rebuild = std::move(want);  // applied once the pair out is settled
    } else {
      const bool first = !d.engine;  // the slot is filled once and never emptied
      d.rebuild_engine(want);
      if (first) take_up_day(ctx, d, want, st, told);
    }
    d.engine_mismatch.reset();
  } catch (const std::exception& e) {
    d.deferred_rebuild.reset();
    d.engine_mismatch = e.what();
    throw;
  }
}

// The first engine of the run takes up the day where the last run left it, and books the pair
// that run left out. Caller holds the lock; what is to be told goes to `told`.
void take_up_day(RunContext& ctx, RunShared& d, const EngineBuild& want, const Json& st,
                 std::vector<RunEvent>& told) {
  const std::string today = ctx.clock->format("%Y-%m-%d");
  const TakeUp t = decide_take_up(d.saved_progress, want, st, today, ctx.rehearsal);
  apply_take_up(d, t);
  if (!t.line.empty()) console_print(t.line);
  // The day taken up (or started afresh by the daily reset) is today's.
  if (flag_set(st, "auto_reset_daily")) d.cfg_state.last_reset_date = today;
  if (d.left_pair) told.push_back(take_left_pair(d, *d.left_pair, t.from == TakeUp::From::journal));
  d.left_pair.reset();
  d.saved_progress.reset();
}

// Requests the strategies again when the selected code changed since the last fetch, or a
// minute has passed, or the code is unknown (at most one request per poll). A failed
// request prints its lines; the poll goes on with the strategies it has.
void refresh_strategies(RunContext& ctx, const Json& st) {
  const Json code = member_or_null(st, "strategy");
  const bool known = code.is_string() && ctx.strats_by_code.count(code.get<std::string>()) > 0;
  const double now = ctx.clock->now();
  if (known && code == ctx.strats_code_seen && now - ctx.strats_fetched_at < STRATEGIES_REFRESH_INTERVAL)
    return;
  ctx.strats_fetched_at = now;
  try {
    const Json reply = ctx.cloud().get_strategies();
    const Json list = member_or_null(reply, "strategies");
    if (!list.is_array()) throw std::runtime_error("resposta de strategies sem lista");
    std::map<std::string, Json> by_code;
    for (const auto& s : list) by_code[plain(member_or_null(s, "code"))] = s;
    ctx.strats_by_code = std::move(by_code);
    ctx.strats_code_seen = code;
  } catch (const std::exception& e) {
    print_request_failure(e);
    console_print(std::string("[poll] ") + e.what());
  }
}

}  // namespace

EngineBuild engine_build_for(const RunContext& ctx, const Json& st) {
  EngineBuild b;
  b.code = member_or_null(st, "strategy");
  const BettingValuesCheck values = check_betting_values(st);
  if (values.bad) throw std::runtime_error(bad_state_value_line(*values.bad));
  b.unit = values.values.unit_brl;
  auto strat =
      b.code.is_string() ? ctx.strats_by_code.find(b.code.get<std::string>()) : ctx.strats_by_code.end();
  if (strat == ctx.strats_by_code.end()) throw std::runtime_error("strategy desconhecida: " + plain(b.code));
  if (auto why = unusable_strategy(strat->second)) throw std::runtime_error(*why);
  b.schedule = member_or_null(strat->second, "schedule");
  return b;
}

void take_up_limit_lifts(RunContext& ctx) {
  if (ctx.limits_journal.empty()) return;
  const int64_t after = ctx.run.lock()->day_book.last_mark_id;
  std::vector<LimitMarkRow> marks;
  try {
    marks = read_limit_marks_after(ctx.limits_journal, ctx.rehearsal, after);
  } catch (const std::exception&) {
    return;  // looked for again at the next poll
  }
  std::vector<RunEvent> told;
  {
    auto run = ctx.run.lock();
    for (const LimitMarkRow& m : marks) {
      run->day_book.last_mark_id = std::max(run->day_book.last_mark_id, m.id);
      const auto kind = limit_kind_of(m.kind);
      // The run's own marks are in its book already; only a lift comes from elsewhere.
      if (!kind || m.action != "lifted") continue;
      const int64_t value = *kind == LimitKind::streak ? std::llround(m.value) : amount_cents(m.value);
      run->day_book.mark(*kind, LimitMark{true, value, m.day});
      told.push_back(LimitLifted{m.kind});
    }
  }
  for (const auto& e : told) ctx.report(e);
}

void state_poll_once(RunContext& ctx, Json& last_paused) {
  take_up_limit_lifts(ctx);
  try {
    const ReportedProgress reported = ctx.run.lock()->reported;
    const Json st = ctx.cloud().get_operator_state();
    if (!st.is_object()) throw std::runtime_error("estado do operator inválido (não é um objeto)");
    refresh_strategies(ctx, st);
    std::vector<RunEvent> told;
    try {
      auto run = ctx.run.lock();
      if (run->poll_failing_since) {
        if (cloud_stale_for(*run) > CLOUD_STALE_AFTER)
          console_print("[poll] cloud acessível de novo → retoma");
        run->poll_failing_since.reset();
      }
      apply_polled_state(ctx, *run, st, last_paused, reported, told);
    } catch (const std::exception&) {
      for (const auto& e : told) ctx.report(e);
      throw;
    }
    // Told once the lock is let go: the listeners write and may notify.
    for (const auto& e : told) ctx.report(e);
    note_progress(ctx);
  } catch (const std::exception& e) {
    print_request_failure(e);
    ctx.report(Fault{FaultKind::poll_failed, e.what(), std::nullopt});
    auto run = ctx.run.lock();
    if (!run->poll_failing_since) run->poll_failing_since = std::chrono::steady_clock::now();
  }
}

bool snapshot_pauses(const Json& st) {
  const Json& p = member_ref(st, "paused_reason");
  return !p.is_null() && !(p.is_string() && p.get<std::string>().empty());
}

double cloud_stale_for(const RunShared& d) {
  if (!d.poll_failing_since) return 0.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *d.poll_failing_since).count();
}

void heartbeat_once(RunContext& ctx) {
  try {
    Json body;
    {
      auto run = ctx.run.lock();
      if (!run->engine) return;
      body = heartbeat_record(*run);
    }
    const Json reply = ctx.cloud().post_heartbeat(body);
    {
      auto run = ctx.run.lock();
      run->reported = ReportedProgress{body.at("current_round_idx").get<long long>(),
                                       body.at("daily_pnl_brl").get<double>()};
    }
    if (!reply.is_object()) throw std::runtime_error("resposta do heartbeat não é um objeto");
    const Json zgap = reply.contains("zgap") ? reply.at("zgap") : Json::object();
    if (!zgap.is_object()) throw std::runtime_error("zgap do heartbeat não é um objeto");
    auto run = ctx.run.lock();
    run->zgap_color = zgap.contains("color") ? zgap.at("color") : Json("off");
    run->zgap_z = member_or_null(zgap, "z");
  } catch (const std::exception& e) {
    print_request_failure(e);
    console_print(std::string("[heart] ") + e.what());
  }
}

void auto_reset_daily_once(RunContext& ctx) {
  auto_reset_daily_check(ctx);
  note_progress(ctx);
}

void auto_reset_daily_check(RunContext& ctx) {
  try {
    auto run = ctx.run.lock();
    if (!flag_set(run->state, "auto_reset_daily") || !run->engine) return;
    const std::string today = ctx.clock->format("%Y-%m-%d");
    SessionCounters& cs = run->cfg_state;
    if (!cs.last_reset_date) {
      cs.last_reset_date = today;
      return;
    }
    if (today == *cs.last_reset_date) return;
    if (!run->pair_out()) return run->apply_daily_reset(today);
    if (run->daily_reset_pending == today) return;
    run->daily_reset_pending = today;
    console_print("\n[engine] auto-reset diário (" + today + ") — aguardando rodada atual resolver...");
  } catch (const std::exception& e) {
    console_print(std::string("[auto-reset] ") + e.what());
  }
}

void state_poll_loop(std::shared_ptr<RunContext> ctx) {
  Json last_paused = nullptr;
  while (!ctx->stop->is_set()) {
    state_poll_once(*ctx, last_paused);
    ctx->polls_done.fetch_add(1);
    ctx->stop->wake();
    if (ctx->stop->wait(ctx->state_poll_interval)) break;
  }
}

// Each heartbeat goes out just after a poll has read the cloud's state. The cloud reports a
// new session's zeros only until the next heartbeat replaces them with our progress, so a
// heartbeat that ran ahead of the poll would erase the order unseen; with the two on
// independent timers that happened for most of each cycle. A poll stuck on a slow reply
// holds the heartbeat back for at most twice its interval.
void heartbeat_loop(std::shared_ptr<RunContext> ctx) {
  while (!ctx->stop->is_set()) {
    heartbeat_once(*ctx);
    note_progress(*ctx);  // what the cloud has been told
    const uint64_t polls = ctx->polls_done.load();
    if (ctx->stop->wait(2 * HEARTBEAT_INTERVAL, [&] { return ctx->polls_done.load() != polls; })) break;
  }
}

void auto_reset_daily_loop(std::shared_ptr<RunContext> ctx) {
  while (!ctx->stop->is_set()) {
    auto_reset_daily_once(*ctx);
    if (ctx->stop->wait(AUTO_RESET_CHECK_INTERVAL)) break;
  }
}

bool wait_before_reopening(RunContext& ctx, int ended_in_a_row) {
  const double delay = 0.5 * static_cast<double>(1 << std::min(std::max(ended_in_a_row, 0), 3));
  console_print("[sse] stream encerrado pelo servidor → reabrindo em " + plain_double(delay) + "s");
  ctx.report(Fault{FaultKind::stream_reconnect, "encerrado pelo servidor", std::nullopt});
  return ctx.stop->wait(delay);
}

void stall_watch_loop(std::shared_ptr<RunContext> ctx) {
  while (!ctx->stop->is_set()) {
    ctx->stall_watch.check_now();
    if (ctx->stop->wait(STALL_TICK)) break;
  }
}

void start_workers(std::shared_ptr<RunContext> ctx) {
  std::thread(state_poll_loop, ctx).detach();
  // The dashboard shows heartbeats as real money: a rehearsal sends none.
  if (!ctx->rehearsal) std::thread(heartbeat_loop, ctx).detach();
  std::thread(sse_loop, ctx).detach();
  std::thread(auto_reset_daily_loop, ctx).detach();
  std::thread(stall_watch_loop, ctx).detach();
}

}  // namespace quorvane
