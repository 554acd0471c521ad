#include "gates.h"

#include <algorithm>
#include <exception>

#include "console_log.h"
#include "request_failure.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

bool timer_mode(const Json& st) {
  const Json& mode = member_ref(st, "cooldown_mode");
  return mode.is_string() && mode.get<std::string>() == "timer";
}

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string observe_mode(const Json& st) { return text_setting(st, "observe_mode", "off"); }

long long tail_window(const Json& st) { return int_setting(st, "tail_window_n", 5); }

}  // namespace

// ---- cloud reachable ----

GateVerdict cloud_reachable_gate(const RunShared& d) {
  GateVerdict v{Gate::cloud_unreachable};
  const double stale = cloud_stale_for(d);
  if (stale <= CLOUD_STALE_AFTER) return v;
  const auto secs = static_cast<long long>(stale);
  v.allows = false;
  v.values = {{"stale_s", secs}};
  v.said = "cloud inacessível há " + std::to_string(secs) + "s (estado sem atualização) → não aposta";
  return v;
}

// ---- betting values ----

GateVerdict state_values_gate(const RunShared& d) {
  GateVerdict v{Gate::bad_state_value};
  if (!d.bad_state_value) return v;
  v.allows = false;
  v.values = {{"field", d.bad_state_value->field}, {"value", d.bad_state_value->value}};
  v.said = bad_state_value_line(*d.bad_state_value);
  return v;
}

// ---- per-bet ceiling ----

GateVerdict max_stake_gate(const MaxStake& ceiling, double s1, double s2) {
  GateVerdict v{Gate::max_stake};
  if (!ceiling.brl) {
    v.allows = false;
    v.said = ceiling.problem;
    return v;
  }
  v.values = {{"s1", s1}, {"s2", s2}, {"max_stake_brl", *ceiling.brl}};
  for (const double s : {s1, s2}) {
    // Written so that a stake that is not a number is held too.
    if (s > 0 && s <= *ceiling.brl) continue;
    v.allows = false;
    v.said = s > 0 ? "aposta de R$" + fixed(s, 2) + " acima do teto (max_stake_brl=R$" + fixed(*ceiling.brl, 2) +
                         ") → não aposta"
                   : "aposta de R$" + plain_double(s) + " inválida → não aposta";
    return v;
  }
  return v;
}

// ---- cooldown ----

void trigger_cooldown(const Json& st, SessionCounters& cs, const Clock& clock) {
  cs.cooldown_active = true;
  const long long v = int_setting(st, "cooldown_value", 10);
  const std::string misses = std::to_string(cs.misses_consec);
  if (timer_mode(st)) {
    cs.cooldown_until_ts = clock.now() + static_cast<double>(v) * 60.0;
    console_print("[engine] cooldown TIMER " + std::to_string(v) + "min ativado (" + misses +
                  " misses consecutivos)");
  } else {
    cs.cooldown_shadow_seen = 0;
    cs.cooldown_shadow_hits = 0;
    const long long k = int_setting(st, "cooldown_k_min", 4);
    console_print("[engine] cooldown SHADOW ativado (" + misses + " misses; precisa de ≥" +
                  std::to_string(k) + " hits em " + std::to_string(v) + " sinais)");
  }
}

bool maybe_trigger_cooldown(const Json& st, SessionCounters& cs, const Clock& clock) {
  const long long n = int_setting(st, "cooldown_n_misses", 0);
  if (n > 0 && cs.misses_consec >= n && !cs.cooldown_active) {
    trigger_cooldown(st, cs, clock);
    return true;
  }
  return false;
}

std::pair<bool, std::string> cooldown_active(const Json& st, SessionCounters& cs, const Clock& clock) {
  if (!cs.cooldown_active) return {false, ""};
  if (timer_mode(st)) {
    const double now = clock.now();
    if (now >= cs.cooldown_until_ts) {
      cs.cooldown_active = false;
      return {false, "timer expirou"};
    }
    const long long remaining = static_cast<long long>(cs.cooldown_until_ts - now);
    return {true, "timer " + std::to_string(remaining) + "s restantes"};
  }
  const long long m = int_setting(st, "cooldown_value", 8);
  const long long k = int_setting(st, "cooldown_k_min", 4);
  if (cs.cooldown_shadow_seen >= m) {
    if (cs.cooldown_shadow_hits >= k) {
      cs.cooldown_active = false;
      return {false, "shadow " + std::to_string(cs.cooldown_shadow_hits) + "/" + std::to_string(m) + " ≥ " +
                         std::to_string(k) + " → retoma"};
    }
    cs.cooldown_shadow_seen = 0;
    cs.cooldown_shadow_hits = 0;
    return {true, "shadow reiniciado (não atingiu " + std::to_string(k) + ")"};
  }
  return {true, "shadow " + std::to_string(cs.cooldown_shadow_seen) + "/" + std::to_string(m)};
}

void count_shadow_crash(const Json& st, SessionCounters& cs, double value, double lower_target) {
  if (timer_mode(st)) return;
  cs.cooldown_shadow_seen += 1;
  if (value >= lower_target) cs.cooldown_shadow_hits += 1;
}

GateVerdict cooldown_gate(RunShared& d, double value, const Clock& clock) {
  GateVerdict v{Gate::cooldown};
  auto [active, reason] = cooldown_active(d.state, d.cfg_state, clock);
  if (!active) return v;
  if (!timer_mode(d.state)) {
    auto [s1, t1, s2, t2] = d.engine->current_panels();
    (void)s1;
    (void)s2;
    count_shadow_crash(d.state, d.cfg_state, value, std::min(t1, t2));
  }
  v.allows = false;
  v.values = {{"reason", reason}};
  v.said = "cooldown ativo (" + reason + ") → não aposta";
  return v;
}

// ---- operating window ----

bool in_op_window(const Json& st, const std::tm& now) {
  const std::string start = text_setting(st, "op_window_start", "00:00");
  const std::string end = text_setting(st, "op_window_end", "23:59");
  const std::string days = text_setting(st, "op_days", "1234567");
  const char today = static_cast<char>('0' + iso_weekday_of(now));
  if (days.find(today) == std::string::npos) return false;
  const std::string hm = format_time(now, "%H:%M");
  if (start <= end) return start <= hm && hm <= end;
  return hm >= start || hm <= end;
}

bool in_op_window(const Json& st, const Clock& clock) { return in_op_window(st, clock.local_now()); }

GateVerdict op_window_gate(const Json& st, const Clock& clock) {
  GateVerdict v{Gate::op_window};
  // One reading of the clock: the weekday, the time and the verdict's words agree.
  const std::tm now = clock.local_now();
  if (in_op_window(st, now)) return v;
  const std::string at = format_time(now, "%a %H:%M");
  v.allows = false;
  v.values = {{"now", at},
              {"start", member_ref(st, "op_window_start")},
              {"end", member_ref(st, "op_window_end")},
              {"days", member_ref(st, "op_days")}};
  v.said = "fora da janela (" + at + "; janela=" + plain_member(st, "op_window_start") + "-" +
           plain_member(st, "op_window_end") + " dias=" + plain_member(st, "op_days") + ") → não aposta";
  return v;
}

// ---- daily bet cap ----

bool daily_cap_reached(const Json& st, const SessionCounters& cs) {
  const long long limit = int_setting(st, "cap_diario_limit", 0);
  return limit > 0 && cs.daily_bets_today >= limit;
}

GateVerdict daily_cap_verdict(const RunShared& d, bool rehearsal) {
  GateVerdict v{Gate::daily_cap};
  if (!daily_cap_reached(d.state, d.cfg_state)) return v;
  const long long limit = int_setting(d.state, "cap_diario_limit", 0);
  const long long bets = d.cfg_state.daily_bets_today;
  v.allows = false;
  v.values = {{"bets_today", bets}, {"limit", limit}, {"switches_off", !rehearsal}};
  // A rehearsal holds its own pairs back; the cloud's switch is the real run's.
  v.said = "cap diário atingido (" + std::to_string(bets) + "/" + std::to_string(limit) + ") → " +
           (rehearsal ? "ensaio não aposta mais hoje" : "desliga autoclick");
  return v;
}

bool daily_cap_gate(RunContext& ctx, const std::string& ts) {
  GateVerdict v;
  {
    auto run = ctx.run.lock();
    v = daily_cap_verdict(*run, ctx.rehearsal);
  }
  ctx.report(GateEvent{ts, v});
  if (v.allows) return true;
  if (ctx.rehearsal) return false;
  CapSwitchOff off{ts, std::nullopt};
  try {
    ctx.cloud().disable_operator();
    auto run = ctx.run.lock();
    run->state["enabled"] = false;
  } catch (const std::exception& e) {
    print_request_failure(e);
    off.failure = e.what();
  }
  ctx.report(off);
  return false;
}

// ---- z-gap ----

bool zgap_gate(RunContext& ctx, const std::string& ts) {
  Json reply;
  bool fetched = false;
  try {
    reply = ctx.cloud().get_zgap_state();
    fetched = reply.is_object();
  } catch (const std::exception& e) {
    // The request's own line; the last known colour decides.
    print_request_failure(e);
  }

  GateVerdict v;
  {
    auto run = ctx.run.lock();
    Json color;
    if (fetched) {
      auto it = reply.find("color");
      color = it == reply.end() ? Json("off") : *it;
      run->state["_zgap_color"] = color;
    } else {
      auto it = run->state.find("_zgap_color");
      color = it == run->state.end() ? Json("off") : *it;
    }
    v = zgap_colour_gate(*run, color);
  }
  ctx.report(GateEvent{ts, v});
  return v.allows;
}

GateVerdict zgap_colour_gate(RunShared& d, const Json& color) {
  GateVerdict v{Gate::zgap};
  if (color.is_string() && color.get<std::string>() == "green") return v;
  long long skipped = 0;
  if (d.engine) skipped = ++d.engine->skipped;
  v.allows = false;
  v.values = {{"colour", color}, {"skipped", skipped}};
  v.said = "z-gap=" + plain(color) + " → não aposta (skipped=" + std::to_string(skipped) + ")";
  return v;
}

void update_zgap_streak(const Json& st, SessionCounters& cs) {
  const Json& color = member_ref(st, "_zgap_color");
  if (color.is_string() && color.get<std::string>() == "green") {
    cs.zgap_streak += 1;
  } else {
    cs.zgap_streak = 0;
  }
}

// ---- observe and tail triggers ----

std::pair<bool, std::string> observe_check(const Json& st, SessionCounters& cs, double value) {
  (void)value;  // the crash is already the newest value of history_recent
  const std::string mode = observe_mode(st);
  if (mode == "off") return {true, ""};
  const long long n = int_setting(st, "observe_n_rounds", 8);
  const std::string ns = std::to_string(n);
  if (mode == "rounds") {
    cs.observe_seen += 1;
    if (cs.observe_seen < n) return {false, "OBSERVE rounds " + std::to_string(cs.observe_seen) + "/" + ns};
    return {true, "OBSERVE rounds " + ns + " ✓"};
  }
  if (mode == "tail") {
    const std::string tw = std::to_string(tail_window(st));
    if (tail_ok(st, cs)) return {true, "OBSERVE tail (10× em últimas " + tw + ") ✓"};
    return {false, "OBSERVE tail aguardando ≥10× nas últimas " + tw};
  }
  if (mode == "zgap_streak") {
    const std::string streak = std::to_string(cs.zgap_streak);
    if (cs.zgap_streak >= n) return {true, "OBSERVE zgap_streak " + streak + " ≥ " + ns + " ✓"};
    return {false, "OBSERVE zgap_streak " + streak + "/" + ns};
  }
  return {true, ""};
}

bool tail_ok(const Json& st, const SessionCounters& cs) {
  const long long tw = tail_window(st);
  if (tw <= 0) return false;
  const auto& h = cs.history_recent;
  const size_t take = std::min(h.size(), static_cast<size_t>(tw));
  return std::any_of(h.end() - static_cast<std::ptrdiff_t>(take), h.end(),
                     [](double v) { return v >= TAIL_THRESHOLD; });
}

std::string tail_reason(const Json& st) {
  return "cauda inativa (sem ≥10× nas últimas " + std::to_string(tail_window(st)) + ")";
}

bool observe_trigger_active(const Json& st) { return observe_mode(st) != "off"; }

bool tail_trigger_active(const Json& st) { return flag_set(st, "tail_enabled"); }

GateVerdict observe_tail_gate(const Json& st, SessionCounters& cs, double value) {
  GateVerdict v{Gate::observe_tail};
  const bool obs_active = observe_trigger_active(st);
  const bool tail_active = tail_trigger_active(st);
  auto verdict = [&v](bool allows, std::string said) {
    v.allows = allows;
    v.said = std::move(said);
    return v;
  };

  // The observe gate goes first so that its counter moves even when the tail decides.
  bool obs_pass = true;
  std::string obs_reason;
  if (obs_active) std::tie(obs_pass, obs_reason) = observe_check(st, cs, value);
  v.values = {{"observe", obs_active}, {"tail", tail_active}, {"observe_reason", obs_reason}};

  if (obs_active && tail_active) {
    const bool t_pass = tail_ok(st, cs);
    const std::string t_reason = tail_reason(st);
    v.values["tail_ok"] = t_pass;
    if (!obs_pass && !t_pass) return verdict(false, obs_reason + " E " + t_reason + " → não aposta (OR)");
    if (!obs_pass) return verdict(true, "gatilho cauda ativo ✓ (observe ainda em " + obs_reason + ")");
    if (!t_pass) return verdict(true, "gatilho " + ascii_lower(obs_reason) + " ✓ (" + t_reason + ")");
    return verdict(true, "ambos gatilhos ativos ✓");
  }
  if (obs_active) return verdict(obs_pass, obs_pass ? "" : obs_reason + " → não aposta");
  if (tail_active) {
    const bool t_pass = tail_ok(st, cs);
    v.values["tail_ok"] = t_pass;
    return verdict(t_pass, t_pass ? "" : tail_reason(st) + " → não aposta");
  }
  return v;
}

}  // namespace quorvane
