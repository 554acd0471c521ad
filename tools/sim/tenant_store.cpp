/*
 * Builds the simulated cloud's tenants from a parsed JSON document and then answers for them in
 * memory. The constructor fills a vector that no later method grows or shrinks, so at least one
 * tenant is present for the store's whole life. Public calls on a built store look the tenant up
 * by key under one mutex and hand back JSON by value, so callers never hold a reference into the
 * store. Heartbeats and operator changes write into the same state object that state() returns,
 * while the z-gap colour is worked out on demand from a per-tenant round counter.
 */
#include "tenant_store.h"

namespace quorvane::sim {

namespace {

// The fallback stands in only for an absent member. One that is present with null comes back as
// null, so the caller's type checks still see it.
const Json& member_or(const Json& obj, const char* name, const Json& fallback) {
  auto it = obj.find(name);
  return it == obj.end() ? fallback : *it;
}

}  // namespace

Json TenantStore::default_state() {
  return Json{{"enabled", true},
              {"paused_reason", nullptr},
              {"strategy", "S1"},
              {"unit_brl", 1.0},
              {"stoploss_brl", 0.0},
              {"stopgain_brl", 0.0},
              {"house", "VOREDA"},
              {"daily_cap_brl", 0.0},
              {"current_round_idx", 0},
              {"daily_pnl_brl", 0.0},
              {"jitter_min_ms", 400},
              {"jitter_max_ms", 1200},
              {"op_window_start", "00:00"},
              {"op_window_end", "23:59"},
              {"op_days", "1234567"},
              {"cooldown_mode", "shadow"},
              {"cooldown_value", 0},
              {"cooldown_k_min", 0},
              {"cooldown_n_misses", 0},
              {"observe_mode", "off"},
              {"observe_n_rounds", 0},
              {"tail_enabled", false},
              {"tail_window_n", 0},
              {"cap_diario_limit", 0},
              {"auto_reset_daily", false}};
}

TenantStore::TenantStore(const Json& doc) {
  if (!doc.is_object() || !doc.contains("tenants") || !doc["tenants"].is_array() || doc["tenants"].empty())
    throw BadInput("tenant file: expected {\"tenants\": [ ... ]} with at least one tenant");
  for (const auto& e : doc["tenants"]) {
    if (!e.is_object()) throw BadInput("tenant file: every tenant is an object");
    Tenant t;
    const Json& key = member_or(e, "api_key", Json());
    if (!key.is_string() || key.get<std::string>().empty())
      throw BadInput("tenant file: tenant without api_key");
    t.api_key = key.get<std::string>();
    // Keys have to be unique because find() and authorize() stop at the first match; a second
    // tenant with the same key could never be reached.
    for (const auto& other : tenants_)
      if (other.api_key == t.api_key) throw BadInput("tenant file: api_key used twice");
    const Json& ace = member_or(e, "auto_click_enabled", Json(true));
    if (!ace.is_boolean()) throw BadInput("tenant file: auto_click_enabled must be a boolean");
    t.auto_click_enabled = ace.get<bool>();
    t.client_name = member_or(e, "client_name", Json("Cliente"));
    t.client_id = member_or(e, "client_id", Json(1));
    t.state = default_state();
    const Json& st = member_or(e, "state", Json::object());
    if (!st.is_object()) throw BadInput("tenant file: state must be an object");
    // Laid over the defaults member by member: names the defaults lack are added, and values are
    // not type-checked.
    for (auto it = st.begin(); it != st.end(); ++it) t.state[it.key()] = it.value();
    t.strategies = member_or(e, "strategies", Json::array());
    if (!t.strategies.is_array()) throw BadInput("tenant file: strategies must be a list");
    // The tenant has to be in the vector before set_zgap() runs, since that method finds it by
    // key. It also takes the mutex itself, so the constructor must not hold it here.
    tenants_.push_back(std::move(t));
    const Json& zg = member_or(e, "zgap", Json::object());
    if (!zg.empty()) set_zgap(tenants_.back().api_key, zg);
  }
}

// The caller must already hold mu_ and keep it while using the returned reference. The mutex is
// not recursive, so locked methods use this and zgap_of() rather than calling each other.
TenantStore::Tenant& TenantStore::find(const std::string& key) {
  for (auto& t : tenants_)
    if (t.api_key == key) return t;
  throw UnknownTenant("no tenant with that key");
}

const TenantStore::Tenant& TenantStore::find(const std::string& key) const {
  return const_cast<TenantStore*>(this)->find(key);
}

int TenantStore::authorize(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  // An empty key gets 401 here, whereas resolve() takes it as the first tenant.
  for (const auto& t : tenants_)
    if (!key.empty() && t.api_key == key) return t.auto_click_enabled ? 200 : 403;
  return 401;
}

std::string TenantStore::resolve(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  if (key.empty()) return tenants_.front().api_key;
  return find(key).api_key;
}

Json TenantStore::state(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  return find(key).state;
}

Json TenantStore::merge_state(const std::string& key, const Json& members) {
  if (!members.is_object()) throw BadInput("expected a JSON object of state members");
  std::lock_guard<std::mutex> lk(mu_);
  Tenant& t = find(key);
  // The merge is shallow: a nested object replaces the old one whole.
  for (auto it = members.begin(); it != members.end(); ++it) t.state[it.key()] = it.value();
  return t.state;
}

Json TenantStore::operator_change(const std::string& key, const Json& body) {
  if (!body.is_object()) throw BadInput("expected a JSON object");
  std::lock_guard<std::mutex> lk(mu_);
  Tenant& t = find(key);
  auto it = body.find("enabled");
  if (it != body.end()) {
    if (!it->is_boolean()) throw BadInput("\"enabled\" must be a boolean");
    t.state["enabled"] = *it;
  }
  // Without "enabled" in the body nothing changes, and the reply reports the current value.
  return Json{{"ok", true}, {"enabled", t.state["enabled"]}};
}

// Clears the two counters that heartbeats write; stored heartbeats and the z-gap position stay.
void TenantStore::new_session(const std::string& key) {
  std::lock_guard<std::mutex> lk(mu_);
  Tenant& t = find(key);
  t.state["current_round_idx"] = 0;
  t.state["daily_pnl_brl"] = 0.0;
}

Json TenantStore::me(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  const Tenant& t = find(key);
  return Json{{"name", t.client_name}, {"id", t.client_id}};
}

Json TenantStore::strategies(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  return Json{{"strategies", find(key).strategies}};
}

Json TenantStore::set_strategies(const std::string& key, const Json& strategies) {
  if (!strategies.is_array()) throw BadInput("strategies must be a list");
  std::lock_guard<std::mutex> lk(mu_);
  find(key).strategies = strategies;
  return Json{{"strategies", strategies}};
}

Json TenantStore::heartbeat(const std::string& key, const Json& body) {
  if (!body.is_object()) throw BadInput("heartbeat: expected a JSON object");
  std::lock_guard<std::mutex> lk(mu_);
  Tenant& t = find(key);
  // The body is kept whole before its members are looked at. A member of the wrong type is then
  // skipped, not refused: a round index of 3.0 is no integer and leaves the state as it was.
  t.heartbeats.push_back(body);
  auto round = body.find("current_round_idx");
  if (round != body.end() && round->is_number_integer()) t.state["current_round_idx"] = *round;
  auto pnl = body.find("daily_pnl_brl");
  if (pnl != body.end() && pnl->is_number()) t.state["daily_pnl_brl"] = *pnl;
  return Json{{"ok", true}, {"zgap", zgap_of(t)}};
}

Json TenantStore::heartbeats(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  return find(key).heartbeats;
}

Json TenantStore::zgap_of(const Tenant& t) {
  std::string color = t.zgap_color;
  // A schedule takes precedence over the fixed colour and wraps round: with three colours and
  // zgap_round 4, 4 % 3 = 1 picks the second.
  if (!t.zgap_schedule.empty()) color = t.zgap_schedule[t.zgap_round % t.zgap_schedule.size()];
  return Json{{"color", color}, {"z", t.zgap_z}};
}

Json TenantStore::zgap(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  return zgap_of(find(key));
}

// Everything in the body is checked before the lock is taken and anything is written, so a refused
// body leaves the old signal whole. "z" alone is refused; left out beside a colour or schedule, it
// keeps its earlier value, while null overwrites it.
Json TenantStore::set_zgap(const std::string& key, const Json& body) {
  if (!body.is_object()) throw BadInput("zgap: expected a JSON object");
  std::vector<std::string> schedule;
  auto sched = body.find("schedule");
  if (sched != body.end()) {
    if (!sched->is_array() || sched->empty()) throw BadInput("zgap: \"schedule\" must be a non-empty list");
    for (const auto& c : *sched) {
      if (!c.is_string()) throw BadInput("zgap: schedule entries are colour names");
      schedule.push_back(c.get<std::string>());
    }
  }
  auto color = body.find("color");
  if (color != body.end() && !color->is_string()) throw BadInput("zgap: \"color\" must be a string");
  auto z = body.find("z");
  if (z != body.end() && !z->is_number() && !z->is_null())
    throw BadInput("zgap: \"z\" must be a number or null");
  if (sched == body.end() && color == body.end()) throw BadInput("zgap: give \"color\" or \"schedule\"");

  std::lock_guard<std::mutex> lk(mu_);
  Tenant& t = find(key);
  if (color != body.end()) t.zgap_color = color->get<std::string>();
  if (z != body.end()) t.zgap_z = *z;
  // With no "schedule" in the body this vector is empty, which is what ends a running schedule.
  t.zgap_schedule = std::move(schedule);
  t.zgap_round = 0;
  return zgap_of(t);
}

void TenantStore::advance_round() {
  std::lock_guard<std::mutex> lk(mu_);
  // Tenants without a schedule are counted too; this has no effect on them, as set_zgap() restarts
  // the count at 0.
  for (auto& t : tenants_) ++t.zgap_round;
}

}  // namespace quorvane::sim
