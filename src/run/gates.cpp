/*
 * Decides whether the next pair may be bet, turning settings, counters and cloud answers into
 * verdicts whose values gate_words later puts into console lines. A verdict starts out allowing,
 * and a gate marks it only to hold the bet back. Some gates also move state when asked (the
 * cooldown, observe and refusal counters, the engine's skipped count), so asking twice for one
 * crash counts it twice. Functions given the RunContext take the run's lock themselves, in short
 * spans that leave cloud requests outside it; those given RunShared work on data the caller has
 * already locked.
 */
#include "gates.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "console_log.h"
#include "day_limits.h"
#include "request_failure.h"
#include "state_values.h"
#include "workers.h"

namespace quorvane {

namespace {

// Anything but the exact string "timer" selects the shadow mode, where crashes are counted instead
// of time.
bool timer_mode(const Json& st) {
  const Json& mode = member_ref(st, "cooldown_mode");
  return mode.is_string() && mode.get<std::string>() == "timer";
}

// Only A to Z change, so the bytes of characters such as ≥ and ✓ in the reasons stay intact.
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
  // The limit is tested with the fraction and reported without it: 95.8 seconds is shown as 95.
  const auto secs = static_cast<long long>(stale);
  v.allows = false;
  v.values = {{"stale_s", secs}};
  return v;
}

// ---- betting values ----

GateVerdict state_values_gate(const RunShared& d) {
  GateVerdict v{Gate::bad_state_value};
  if (!d.bad_state_value) return v;
  v.allows = false;
  v.values = {{"field", d.bad_state_value->field}, {"value", d.bad_state_value->value}};
  return v;
}

// ---- per-bet ceiling ----

GateVerdict max_stake_gate(const MaxStake& ceiling, double s1, double s2) {
  GateVerdict v{Gate::max_stake};
  // Without a usable ceiling no stake can be judged, so the bet is held. The problem's text takes
  // the place of the stakes, and max_stake_words looks for it first.
  if (!ceiling.brl) {
    v.allows = false;
    v.values = {{"problem", ceiling.problem}};
    return v;
  }
  // Written so that a stake that is not a number is held too.
  auto fits = [&ceiling](double s) { return s > 0 && s <= *ceiling.brl; };
  // Both legs must fit. With a ceiling of 50, a stake of 50 passes, while 50.01, 0 and NaN each
  // hold the whole pair.
  if (fits(s1) && fits(s2)) return v;
  v.allows = false;
  v.values = {{"s1", s1}, {"s2", s2}, {"max_stake_brl", *ceiling.brl}};
  return v;
}

// ---- cooldown ----

CooldownStarted trigger_cooldown(const Json& st, SessionCounters& cs, const Clock& clock) {
  cs.cooldown_active = true;
  CooldownStarted c;
  c.timer = timer_mode(st);
  c.misses = cs.misses_consec;
  c.length = int_setting(st, "cooldown_value", 10);
  if (c.timer) {
    // In timer mode the length is in minutes: 10 sets the end 600 seconds from now. In shadow mode
    // the same setting is the number of crashes in a window.
    cs.cooldown_until_ts = clock.now() + static_cast<double>(c.length) * 60.0;
  } else {
    // Counts left by an earlier cooldown would otherwise fill part of this one's window.
    cs.cooldown_shadow_seen = 0;
    cs.cooldown_shadow_hits = 0;
    c.hits_needed = int_setting(st, "cooldown_k_min", 4);
  }
  return c;
}

std::optional<CooldownStarted> maybe_trigger_cooldown(const Json& st, SessionCounters& cs,
                                                      const Clock& clock) {
  const long long n = int_setting(st, "cooldown_n_misses", 0);
  // A setting of 0 or less turns the trigger off. A cooldown already running is not started again,
  // which would push its end back or wipe its shadow counts.
  if (n > 0 && cs.misses_consec >= n && !cs.cooldown_active) return trigger_cooldown(st, cs, clock);
  return std::nullopt;
}

// Not a plain query: this is where a cooldown ends, by clearing cooldown_active, and where a
// failed shadow window starts over. The text gives the reason in either case.
std::pair<bool, std::string> cooldown_active(const Json& st, SessionCounters& cs, const Clock& clock) {
  if (!cs.cooldown_active) return {false, ""};
  if (timer_mode(st)) {
    const double now = clock.now();
    if (now >= cs.cooldown_until_ts) {
      cs.cooldown_active = false;
      return {false, "timer expirou"};
    }
    // Rounded down, so the last second of the wait shows as 0s while the cooldown still holds.
    const long long remaining = static_cast<long long>(cs.cooldown_until_ts - now);
    return {true, "timer " + std::to_string(remaining) + "s restantes"};
  }
  const long long m = int_setting(st, "cooldown_value", 8);
  const long long k = int_setting(st, "cooldown_k_min", 4);
  // The window is judged only when full. With m = 8 and k = 4, four hits in the first five crashes
  // still wait for the eighth; then 4 hits resume betting and 3 open a new window.
  if (cs.cooldown_shadow_seen >= m) {
    if (cs.cooldown_shadow_hits >= k) {
      cs.cooldown_active = false;
      return {false, "shadow " + std::to_string(cs.cooldown_shadow_hits) + "/" + std::to_string(m) + " ≥ " +
                         std::to_string(k) + " → retoma"};
    }
    // The crash that finds the window failed becomes the first of the new one, because
    // cooldown_gate counts it after this returns.
    cs.cooldown_shadow_seen = 0;
    cs.cooldown_shadow_hits = 0;
    return {true, "shadow reiniciado (não atingiu " + std::to_string(k) + ")"};
  }
  return {true, "shadow " + std::to_string(cs.cooldown_shadow_seen) + "/" + std::to_string(m)};
}

void count_shadow_crash(const Json& st, SessionCounters& cs, double value, double lower_target) {
  if (timer_mode(st)) return;
  cs.cooldown_shadow_seen += 1;
  // A crash exactly at the target is a hit.
  if (value >= lower_target) cs.cooldown_shadow_hits += 1;
}

GateVerdict cooldown_gate(RunShared& d, double value, const Clock& clock) {
  GateVerdict v{Gate::cooldown};
  // Asked before the current crash is counted. From zero counts with a window of 8, the eighth
  // crash is still held at 7/8 and the ninth finds the window full and decides.
  auto [active, reason] = cooldown_active(d.state, d.cfg_state, clock);
  if (!active) return v;
  if (!timer_mode(d.state)) {
    // Shadow mode needs an existing engine, since its targets are read here. The lower one is
    // used, so a hit is a crash that reached at least one leg: with targets 1.5 and 3, a crash at
    // 2.0 counts.
    auto [s1, t1, s2, t2] = d.engine->current_panels();
    (void)s1;
    (void)s2;
    count_shadow_crash(d.state, d.cfg_state, value, std::min(t1, t2));
  }
  v.allows = false;
  v.values = {{"reason", reason}};
  return v;
}

// ---- operating window ----

bool in_op_window(const Json& st, const std::tm& now) {
  const std::string start = text_setting(st, "op_window_start", "00:00");
  const std::string end = text_setting(st, "op_window_end", "23:59");
  const std::string days = text_setting(st, "op_days", "1234567");
  const char today = static_cast<char>('0' + iso_weekday_of(now));
  // The weekday is that of the present moment, even in a window that crosses midnight. With days
  // "5" and 22:00 to 02:00, Friday 23:00 is inside, and so is Friday 01:00, but Saturday 01:00 is
  // outside.
  if (days.find(today) == std::string::npos) return false;
  // Times are compared as text, which follows clock order only while both sides are zero-padded:
  // "9:00" would sort after "10:00". Both ends are included to the minute, so an end of 18:00
  // still admits 18:00:59.
  const std::string hm = format_time(now, "%H:%M");
  if (start <= end) return start <= hm && hm <= end;
  // The window crosses midnight, so either side is enough. For 22:00 to 02:00, 23:15 passes the
  // first test, 01:30 the second, and 12:00 neither.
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
  return v;
}

// ---- daily bet cap ----

bool daily_cap_reached(const Json& st, const SessionCounters& cs) {
  const long long limit = int_setting(st, "cap_diario_limit", 0);
  // A limit of 0 or less means no cap. With a limit of 20, the gate closes once 20 bets are
  // counted.
  return limit > 0 && cs.daily_bets_today >= limit;
}

GateVerdict daily_cap_verdict(const RunShared& d, bool rehearsal) {
  GateVerdict v{Gate::daily_cap};
  if (!daily_cap_reached(d.state, d.cfg_state)) return v;
  const long long limit = int_setting(d.state, "cap_diario_limit", 0);
  const long long bets = d.cfg_state.daily_bets_today;
  v.allows = false;
  // A rehearsal holds its own pairs back; the cloud's switch is the real run's.
  v.values = {{"bets_today", bets}, {"limit", limit}, {"switches_off", !rehearsal}};
  return v;
}

void switch_operator_off(RunContext& ctx, const std::string& ts) {
  CapSwitchOff off{ts, std::nullopt};
  try {
    ctx.cloud().disable_operator();
    auto run = ctx.run.lock();
    // Reached only when the request did not throw, so the local state does not say off while the
    // cloud was never told. A failure goes into the event instead.
    run->state["enabled"] = false;
  } catch (const std::exception& e) {
    print_request_failure(e);
    off.failure = e.what();
  }
  ctx.report(off);
}

bool daily_cap_gate(RunContext& ctx, const std::string& ts) {
  GateVerdict v;
  {
    // The verdict is copied out and the lock released before the report and before
    // switch_operator_off, which takes the lock itself.
    auto run = ctx.run.lock();
    v = daily_cap_verdict(*run, ctx.rehearsal);
  }
  // A passing verdict is reported too; gate_words gives it no text.
  ctx.report(GateEvent{ts, v});
  if (v.allows) return true;
  if (!ctx.rehearsal) switch_operator_off(ctx, ts);
  return false;
}

// ---- z-gap ----

Json zgap_colour_now(RunContext& ctx) {
  Json reply;
  bool fetched = false;
  try {
    reply = ctx.cloud().get_zgap_state();
    // A reply that is not an object is treated like a failed request.
    fetched = reply.is_object();
  } catch (const std::exception& e) {
    // The request's own line; the last known colour decides.
    print_request_failure(e);
  }
  auto run = ctx.run.lock();
  // A failed request leaves the stored colour as it was. Before any colour is known the answer is
  // "off", which zgap_colour_gate holds back.
  if (!fetched) return run->zgap_color.value_or(Json("off"));
  const auto it = reply.find("color");
  // Unlike a failed request, an answered one without a colour replaces the stored colour with
  // "off".
  run->zgap_color = it == reply.end() ? Json("off") : *it;
  return *run->zgap_color;
}

bool zgap_gate(RunContext& ctx, const std::string& ts) {
  const Json color = zgap_colour_now(ctx);
  GateVerdict v;
  {
    auto run = ctx.run.lock();
    // The gate judges the colour returned above, not the stored one, which could have changed
    // while the lock was free.
    v = zgap_colour_gate(*run, color);
  }
  ctx.report(GateEvent{ts, v});
  return v.allows;
}

GateVerdict zgap_colour_gate(RunShared& d, const Json& color) {
  GateVerdict v{Gate::zgap};
  // Only the string "green" passes; null, a number or another word holds the bet.
  if (color.is_string() && color.get<std::string>() == "green") return v;
  long long skipped = 0;
  // Incremented first, so the reported count includes this crash. Without an engine it is reported
  // as 0.
  if (d.engine) skipped = ++d.engine->skipped;
  v.allows = false;
  v.values = {{"colour", color}, {"skipped", skipped}};
  return v;
}

void update_zgap_streak(const std::optional<Json>& color, SessionCounters& cs) {
  // A missing colour breaks the streak just as another colour does.
  if (color && color->is_string() && color->get<std::string>() == "green") {
    cs.zgap_streak += 1;
  } else {
    cs.zgap_streak = 0;
  }
}

// ---- the house's refusal ----

RefusalGate refusal_gate(RunShared& d, double stakes, std::optional<double> balance, GateVerdict& verdict) {
  verdict = GateVerdict{Gate::refused};
  if (!d.refusal_hold) return RefusalGate::open;
  // An unreadable balance is stored as null, not left out: refused_words takes a missing key to
  // mean that no hold was on.
  verdict.values = {{"stakes", stakes}, {"balance", balance ? Json(*balance) : Json()}};
  if (balance) {
    // The tolerance absorbs floating-point error in the sum: stakes of 0.1 and 0.2 add up to
    // slightly more than 0.3, and a balance of 0.3 must still cover them.
    if (*balance + 1e-9 >= stakes) {
      d.refusal_hold = false;
      d.refusal_rounds_held = 0;
      return RefusalGate::covered;
    }
    verdict.allows = false;
    return RefusalGate::held;
  }
  // If REFUSAL_RETRY_ROUNDS were 3, two rounds would be held with retry_in at 2 and then 1, and
  // the third let through with the count back at 0. Rounds with a readable balance do not move
  // this count.
  if (++d.refusal_rounds_held >= REFUSAL_RETRY_ROUNDS) {
    d.refusal_rounds_held = 0;
    return RefusalGate::open;
  }
  verdict.allows = false;
  verdict.values["retry_in"] = REFUSAL_RETRY_ROUNDS - d.refusal_rounds_held;
  return RefusalGate::held;
}

// ---- observe and tail triggers ----

std::pair<bool, std::string> observe_check(const Json& st, SessionCounters& cs, double value) {
  (void)value;  // the crash is already the newest value of history_recent
  const std::string mode = observe_mode(st);
  if (mode == "off") return {true, ""};
  const long long n = int_setting(st, "observe_n_rounds", 8);
  const std::string ns = std::to_string(n);
  if (mode == "rounds") {
    // The present crash counts: with n = 8, seven are held and the eighth passes. The counter is
    // not reset here, so later crashes pass as well until something else resets it.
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
  // A mode word not handled above lets the crash through without a reason.
  return {true, ""};
}

bool tail_ok(const Json& st, const SessionCounters& cs) {
  const long long tw = tail_window(st);
  // Must come before the cast below, which would turn a negative window into a huge unsigned one
  // and take in the whole history.
  if (tw <= 0) return false;
  const auto& h = cs.history_recent;
  // A short history is used as it is: with a window of 5 and 3 values, those 3 are searched. An
  // empty one finds nothing, so the tail is not ok.
  const size_t take = std::min(h.size(), static_cast<size_t>(tw));
  return std::any_of(h.end() - static_cast<std::ptrdiff_t>(take), h.end(),
                     [](double v) { return v >= TAIL_THRESHOLD; });
}

std::string tail_reason(long long window) {
  return "cauda inativa (sem ≥10× nas últimas " + std::to_string(window) + ")";
}

bool observe_trigger_active(const Json& st) { return observe_mode(st) != "off"; }

bool tail_trigger_active(const Json& st) { return flag_set(st, "tail_enabled"); }

GateVerdict observe_tail_gate(const Json& st, SessionCounters& cs, double value) {
  GateVerdict v{Gate::observe_tail};
  const bool obs_active = observe_trigger_active(st);
  const bool tail_active = tail_trigger_active(st);
  if (!obs_active && !tail_active) return v;  // lets every crash through, with nothing to say
  // The observe gate goes first so that its counter moves even when the tail decides.
  bool obs_pass = true;
  std::string obs_reason;
  if (obs_active) std::tie(obs_pass, obs_reason) = observe_check(st, cs, value);
  // With its trigger off, tail reads false here while observe keeps its default of true. That is
  // why the result is chosen by which triggers are on: a plain OR would let every crash through
  // whenever observe is off.
  const bool t_pass = tail_active && tail_ok(st, cs);
  v.values = {{"observe", obs_active},          {"tail", tail_active},
              {"observe_ok", obs_pass},         {"observe_reason", obs_reason},
              {"tail_window", tail_window(st)}, {"tail_ok", t_pass}};
  // Either trigger lets the crash through when both are on.
  if (obs_active && tail_active)
    v.allows = obs_pass || t_pass;
  else if (obs_active)
    v.allows = obs_pass;
  else if (tail_active)
    v.allows = t_pass;
  return v;
}

// ---- the verdicts' words ----

namespace {

// This and the three readers below return a neutral value when a key is missing or has another
// type, so wording a verdict does not fail on it.
std::string text_of(const Json& values, const char* key) {
  const auto it = values.find(key);
  return it != values.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long whole_of(const Json& values, const char* key) {
  const auto it = values.find(key);
  return it != values.end() && it->is_number() ? it->get<long long>() : 0;
}

// NaN rather than 0 as the fallback: it fails every range comparison, so max_stake_words calls a
// missing stake invalid instead of printing a made-up amount.
double number_of(const Json& values, const char* key) {
  const auto it = values.find(key);
  return it != values.end() && it->is_number() ? it->get<double>() : std::nan("");
}

bool flag_of(const Json& values, const char* key) {
  const auto it = values.find(key);
  return it != values.end() && it->is_boolean() && it->get<bool>();
}

std::string observe_tail_words(const GateVerdict& v) {
  const Json& x = v.values;
  const bool observe = flag_of(x, "observe"), tail = flag_of(x, "tail");
  const bool observe_ok = flag_of(x, "observe_ok"), tail_ok = flag_of(x, "tail_ok");
  const std::string obs_reason = text_of(x, "observe_reason");
  const std::string t_reason = tail_reason(whole_of(x, "tail_window"));
  // With both triggers on, a passing verdict is worded as well, to show which one opened the gate
  // and what the other still waits for. With a single trigger, only a held bet gets a line.
  if (observe && tail) {
    if (!observe_ok && !tail_ok) return obs_reason + " E " + t_reason + " → não aposta (OR)";
    if (!observe_ok) return "gatilho cauda ativo ✓ (observe ainda em " + obs_reason + ")";
    // The reason starts with "OBSERVE" in capitals; here it stands in mid-sentence, so it is
    // lowered.
    if (!tail_ok) return "gatilho " + ascii_lower(obs_reason) + " ✓ (" + t_reason + ")";
    return "ambos gatilhos ativos ✓";
  }
  if (v.allows) return "";
  if (observe) return obs_reason + " → não aposta";
  if (tail) return t_reason + " → não aposta";
  return "";
}

std::string max_stake_words(const GateVerdict& v) {
  if (v.allows) return "";
  const auto problem = v.values.find("problem");
  if (problem != v.values.end()) return plain(*problem);
  const double ceiling = number_of(v.values, "max_stake_brl");
  for (const char* key : {"s1", "s2"}) {
    const double s = number_of(v.values, key);
    // Must stay the same test as in max_stake_gate, or a held pair could end up without words.
    // Only the first failing stake is named: with 20 and 80 under a ceiling of 50, the line speaks
    // of 80.
    if (s > 0 && s <= ceiling) continue;
    return s > 0 ? "aposta de R$" + fixed(s, 2) + " acima do teto (max_stake_brl=R$" + fixed(ceiling, 2) +
                       ") → não aposta"
                 : "aposta de R$" + plain_double(s) + " inválida → não aposta";
  }
  return "";
}

std::string refused_words(const GateVerdict& v) {
  const auto balance = v.values.find("balance");
  if (balance == v.values.end()) return "";
  const double stakes = number_of(v.values, "stakes");
  if (balance->is_number()) {
    const double b = balance->get<double>();
    return v.allows ? "saldo da casa R$" + fixed(b, 2) + " cobre o par de R$" + fixed(stakes, 2) +
                          " → volta a apostar"
                    : "casa recusou a última aposta; saldo R$" + fixed(b, 2) + " não cobre o par de R$" +
                          fixed(stakes, 2) + " → não aposta";
  }
  // The balance was unreadable and the round is let through as a retry, which gets no line.
  if (v.allows) return "";
  return "casa recusou a última aposta; saldo ilegível, nova tentativa em " +
         std::to_string(whole_of(v.values, "retry_in")) + " rodada(s) → não aposta";
}

}  // namespace

std::string gate_words(const GateVerdict& v) {
  const Json& x = v.values;
  // These gates come before the general test on `allows` because a passing verdict may have words
  // too, such as a balance that covers the pair again.
  switch (v.gate) {
    case Gate::observe_tail:
      return observe_tail_words(v);
    case Gate::max_stake:
      return max_stake_words(v);
    case Gate::refused:
      return refused_words(v);
    case Gate::loss_limit:
    case Gate::profit_target:
    case Gate::losing_streak:
      return limit_gate_words(v);
    default:
      break;
  }
  if (v.allows) return "";
  switch (v.gate) {
    case Gate::stale_event:
      // Two ways to be late: `fresh` set means the game already shows a newer round, otherwise a
      // newer event has arrived.
      return flag_of(x, "fresh")
                 ? "evento de crash atrasado (o jogo já mostra uma rodada mais nova) → não aposta"
                 : "evento de crash atrasado (outro mais novo já chegou) → não aposta";
    case Gate::cloud_unreachable:
      return "cloud inacessível há " + std::to_string(whole_of(x, "stale_s")) +
             "s (estado sem atualização) → não aposta";
    case Gate::bad_state_value:
      return bad_state_value_line(BadStateValue{text_of(x, "field"), text_of(x, "value")});
    case Gate::engine_mismatch:
      return "engine não segue a cloud (" + text_of(x, "why") + ") → não aposta";
    case Gate::cooldown:
      return "cooldown ativo (" + text_of(x, "reason") + ") → não aposta";
    case Gate::op_window:
      return "fora da janela (" + text_of(x, "now") + "; janela=" + plain_member(x, "start") + "-" +
             plain_member(x, "end") + " dias=" + plain_member(x, "days") + ") → não aposta";
    case Gate::daily_cap:
      return "cap diário atingido (" + std::to_string(whole_of(x, "bets_today")) + "/" +
             std::to_string(whole_of(x, "limit")) + ") → " +
             (flag_of(x, "switches_off") ? "desliga autoclick" : "ensaio não aposta mais hoje");
    case Gate::zgap:
      return "z-gap=" + plain_member(x, "colour") +
             " → não aposta (skipped=" + std::to_string(whole_of(x, "skipped")) + ")";
    case Gate::page_mismatch:
      return "página do jogo não corresponde (" + text_of(x, "missing") + ") → não aposta";
    // A gate without wording here gives an empty text even when it holds the bet, so a new gate
    // needs its own case.
    default:
      return "";
  }
}

}  // namespace quorvane
