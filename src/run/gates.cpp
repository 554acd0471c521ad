#include "gates.h"

#include <algorithm>
#include <exception>

#include "console_log.h"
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

bool cloud_reachable_gate(const RunShared& d, const std::string& ts) {
  const double stale = cloud_stale_for(d);
  if (stale <= CLOUD_STALE_AFTER) return true;
  console_print("[" + ts + "]   cloud inacessível há " + std::to_string(static_cast<long long>(stale)) +
                "s (estado sem atualização) → não aposta");
  return false;
}

// ---- cooldown ----

void _trigger_cooldown(const Json& st, CfgState& cs, const Clock& clock) {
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

bool maybe_trigger_cooldown(const Json& st, CfgState& cs, const Clock& clock) {
  const long long n = int_setting(st, "cooldown_n_misses", 0);
  if (n > 0 && cs.misses_consec >= n && !cs.cooldown_active) {
    _trigger_cooldown(st, cs, clock);
    return true;
  }
  return false;
}

std::pair<bool, std::string> _cooldown_active(const Json& st, CfgState& cs, const Clock& clock) {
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

void count_shadow_crash(const Json& st, CfgState& cs, double value, double lower_target) {
  if (timer_mode(st)) return;
  cs.cooldown_shadow_seen += 1;
  if (value >= lower_target) cs.cooldown_shadow_hits += 1;
}

bool cooldown_gate(RunShared& d, double value, const std::string& ts, const Clock& clock) {
  auto [active, reason] = _cooldown_active(d.state, d.cfg_state, clock);
  if (!active) return true;
  if (!timer_mode(d.state)) {
    auto [s1, t1, s2, t2] = d.engine->current_panels();
    (void)s1;
    (void)s2;
    count_shadow_crash(d.state, d.cfg_state, value, std::min(t1, t2));
  }
  console_print("[" + ts + "]   cooldown ativo (" + reason + ") → não aposta");
  return false;
}

// ---- operating window ----

bool _in_op_window(const Json& st, const std::tm& now) {
  const std::string start = text_setting(st, "op_window_start", "00:00");
  const std::string end = text_setting(st, "op_window_end", "23:59");
  const std::string days = text_setting(st, "op_days", "1234567");
  const char today = static_cast<char>('0' + iso_weekday_of(now));
  if (days.find(today) == std::string::npos) return false;
  const std::string hm = format_time(now, "%H:%M");
  if (start <= end) return start <= hm && hm <= end;
  return hm >= start || hm <= end;
}

bool _in_op_window(const Json& st, const Clock& clock) { return _in_op_window(st, clock.local_now()); }

std::string op_window_closed_line(const std::string& ts, const Json& st, const std::tm& now) {
  return "[" + ts + "]   fora da janela (" + format_time(now, "%a %H:%M") +
         "; janela=" + plain_member(st, "op_window_start") + "-" + plain_member(st, "op_window_end") +
         " dias=" + plain_member(st, "op_days") + ") → não aposta";
}

std::string op_window_closed_line(const std::string& ts, const Json& st, const Clock& clock) {
  return op_window_closed_line(ts, st, clock.local_now());
}

bool op_window_gate(const Json& st, const std::string& ts, const Clock& clock) {
  // One reading of the clock: the weekday, the time and the printed line agree.
  const std::tm now = clock.local_now();
  if (_in_op_window(st, now)) return true;
  console_print(op_window_closed_line(ts, st, now));
  return false;
}

// ---- daily bet cap ----

bool daily_cap_reached(const Json& st, const CfgState& cs) {
  const long long limit = int_setting(st, "cap_diario_limit", 0);
  return limit > 0 && cs.daily_bets_today >= limit;
}

bool daily_cap_gate(RunContext& ctx, const std::string& ts) {
  {
    auto run = ctx.run.lock();
    if (!daily_cap_reached(run->state, run->cfg_state)) return true;
    const long long limit = int_setting(run->state, "cap_diario_limit", 0);
    if (ctx.rehearsal) {
      // A rehearsal holds its own pairs back; the cloud's switch is the real run's.
      console_print("[" + ts + "]   cap diário atingido (" + std::to_string(run->cfg_state.daily_bets_today) +
                    "/" + std::to_string(limit) + ") → ensaio não aposta mais hoje");
      return false;
    }
    console_print("[" + ts + "]   cap diário atingido (" + std::to_string(run->cfg_state.daily_bets_today) +
                  "/" + std::to_string(limit) + ") → desliga autoclick");
  }
  try {
    ctx.cloud().disable_operator();
    auto run = ctx.run.lock();
    run->state["enabled"] = false;
  } catch (const std::exception& e) {
    console_print("[" + ts + "]   falha desligando: " + e.what());
  }
  return false;
}

// ---- z-gap ----

bool zgap_gate(RunContext& ctx, const std::string& ts) {
  Json reply;
  bool fetched = false;
  try {
    reply = ctx.cloud().get_zgap_state();
    fetched = reply.is_object();
  } catch (const std::exception&) {
    // http_json has printed its own line; the last known colour decides.
  }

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
  return zgap_colour_gate(*run, color, ts);
}

bool zgap_colour_gate(RunShared& d, const Json& color, const std::string& ts) {
  if (color.is_string() && color.get<std::string>() == "green") return true;
  long long skipped = 0;
  if (d.engine) skipped = ++d.engine->skipped;
  console_print("[" + ts + "]   z-gap=" + plain(color) + " → não aposta (skipped=" + std::to_string(skipped) +
                ")");
  return false;
}

void update_zgap_streak(const Json& st, CfgState& cs) {
  const Json& color = member_ref(st, "_zgap_color");
  if (color.is_string() && color.get<std::string>() == "green") {
    cs.zgap_streak += 1;
  } else {
    cs.zgap_streak = 0;
  }
}

// ---- observe and tail triggers ----

std::pair<bool, std::string> _observe_gate(const Json& st, CfgState& cs, double value) {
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

bool tail_ok(const Json& st, const CfgState& cs) {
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

bool observe_tail_gate(const Json& st, CfgState& cs, double value, const std::string& ts) {
  const bool obs_active = observe_trigger_active(st);
  const bool tail_active = tail_trigger_active(st);
  // The line's start, made only for a line printed.
  auto pre = [&ts] { return "[" + ts + "]   "; };

  // The observe gate goes first so that its counter moves even when the tail decides.
  bool obs_pass = true;
  std::string obs_reason;
  if (obs_active) std::tie(obs_pass, obs_reason) = _observe_gate(st, cs, value);

  if (obs_active && tail_active) {
    const bool t_pass = tail_ok(st, cs);
    const std::string t_reason = tail_reason(st);
    if (!obs_pass && !t_pass) {
      console_print(pre() + obs_reason + " E " + t_reason + " → não aposta (OR)");
      return false;
    }
    if (!obs_pass) {
      console_print(pre() + "gatilho cauda ativo ✓ (observe ainda em " + obs_reason + ")");
    } else if (!t_pass) {
      console_print(pre() + "gatilho " + ascii_lower(obs_reason) + " ✓ (" + t_reason + ")");
    } else {
      console_print(pre() + "ambos gatilhos ativos ✓");
    }
    return true;
  }
  if (obs_active) {
    if (!obs_pass) console_print(pre() + obs_reason + " → não aposta");
    return obs_pass;
  }
  if (tail_active) {
    const bool t_pass = tail_ok(st, cs);
    if (!t_pass) console_print(pre() + tail_reason(st) + " → não aposta");
    return t_pass;
  }
  return true;
}

}  // namespace quorvane
