// The cloud's tenants: operator state, strategies, identity, heartbeats and the z-gap signal.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "plain_text.h"

namespace quorvane::sim {

// A tenant file or a control request that cannot be used as given.
class BadInput : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A key that names no tenant (control calls answer 404 with it).
class UnknownTenant : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TenantStore {
 public:
  // `doc` is the tenant file: {"tenants": [{...}, ...]}. Throws BadInput when it is unusable.
  explicit TenantStore(const Json& doc);

  // HTTP status for a cloud call made with `key`: 200, 401 (no such tenant) or 403 (the tenant
  // may not run the operator).
  int authorize(const std::string& key) const;

  // Control calls name a tenant by key; an empty key means the first tenant.
  std::string resolve(const std::string& key) const;  // throws UnknownTenant

  Json state(const std::string& key) const;
  // Merges members into the state; a null member stores null. Returns the new state.
  Json merge_state(const std::string& key, const Json& members);
  // The operator's own change: only "enabled" (a boolean) is taken from it.
  Json operator_change(const std::string& key, const Json& body);
  void new_session(const std::string& key);

  Json me(const std::string& key) const;
  Json strategies(const std::string& key) const;
  // Replaces the tenant's strategies (a dashboard creating or editing one).
  Json set_strategies(const std::string& key, const Json& strategies);

  // Keeps the body, reflects "current_round_idx" and "daily_pnl_brl" in the state and returns
  // the heartbeat reply ({"ok": true, "zgap": {...}}).
  Json heartbeat(const std::string& key, const Json& body);
  Json heartbeats(const std::string& key) const;

  Json zgap(const std::string& key) const;
  // {"color", "z"} sets the colour (and ends a schedule); {"schedule": [...]} cycles colours,
  // one per round, starting with the first.
  Json set_zgap(const std::string& key, const Json& body);
  // One round has crashed: every tenant on a schedule moves to its next colour.
  void advance_round();

  // The operator state of a tenant file entry that leaves members out.
  static Json default_state();

 private:
  struct Tenant {
    std::string api_key;
    bool auto_click_enabled = true;
    Json client_name;
    Json client_id;
    Json state;
    Json strategies;
    std::string zgap_color = "green";
    Json zgap_z;
    std::vector<std::string> zgap_schedule;
    size_t zgap_round = 0;
    Json heartbeats = Json::array();
  };

  Tenant& find(const std::string& key);
  const Tenant& find(const std::string& key) const;
  static Json zgap_of(const Tenant& t);

  mutable std::mutex mu_;
  std::vector<Tenant> tenants_;
};

}  // namespace quorvane::sim
