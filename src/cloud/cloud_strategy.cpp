/*
 * Reads the cloud configuration, fetches a strategy entry and tells whether its schedule can be
 * played. Fetching the current strategy takes two requests in a fixed order: the operator state
 * first, since it holds the code that the lookup in the strategies list needs. The entry comes
 * back as received; checking its schedule is a separate call.
 */
#include "cloud_strategy.h"

#include <cmath>

#include "json_input.h"
#include "settings.h"

namespace quorvane {

std::optional<std::string> unusable_strategy(const Json& strategy) {
  const Json code = strategy.is_object() && strategy.contains("code") ? strategy["code"] : Json();
  const std::string head = "strategy " + shown_input(plain(code), 40) + " inutilizável: ";
  const Json schedule = strategy.is_object() && strategy.contains("schedule") ? strategy["schedule"] : Json();
  if (!schedule.is_array()) return head + "sem schedule";
  if (schedule.empty()) return head + "schedule vazio";
  // Members are tried in this order and the first bad one is reported. A least of 0.0 also marks a
  // stake, whose bound is exclusive: a b1_stake of 0 is refused, while a b1_target of exactly 1.01
  // passes.
  static const std::pair<const char*, double> kMembers[] = {
      {"b1_stake", 0.0}, {"b1_target", MIN_TARGET}, {"b2_stake", 0.0}, {"b2_target", MIN_TARGET}};
  for (size_t i = 0; i < schedule.size(); ++i) {
    const std::string row = head + "linha " + std::to_string(i + 1);
    if (!schedule[i].is_object()) return row + " não é um objeto";
    for (const auto& [key, least] : kMembers) {
      const auto it = schedule[i].find(key);
      if (it == schedule[i].end()) return row + ", sem " + key;
      const bool stake = least == 0.0;
      // The type test has to come first: get<double>() throws on text or null.
      const bool usable = it->is_number() && std::isfinite(it->get<double>()) &&
                          (stake ? it->get<double>() > 0.0 : it->get<double>() >= least);
      if (!usable) return row + ", " + key + "=" + shown_input(to_json_text(*it), 40);
    }
  }
  return std::nullopt;
}

std::optional<CloudApi> configured_cloud(const Json& cfg) {
  auto key = cfg.find("api_key");
  if (key == cfg.end() || !key->is_string() || key->get<std::string>().empty()) return std::nullopt;
  const std::string url = cfg.contains("cloud_url") ? plain(cfg["cloud_url"]) : DEFAULT_CLOUD_URL;
  return CloudApi(url, key->get<std::string>());
}

Json fetch_strategy(const CloudApi& cloud, const std::string& code) {
  const Json reply = cloud.get_strategies();
  // A reply without a "strategies" member counts as an empty list, so it ends in UnknownStrategy,
  // as an unlisted code does.
  const Json list = reply.is_object() && reply.contains("strategies") ? reply["strategies"] : Json::array();
  for (const auto& s : list)
    if (s.is_object() && s.contains("code") && plain(s["code"]) == code) return s;
  throw UnknownStrategy("estratégia desconhecida: " + code);
}

CurrentStrategy fetch_current_strategy(const CloudApi& cloud) {
  CurrentStrategy cur;
  cur.settings = cloud.get_operator_state();
  if (!cur.settings.is_object()) throw std::runtime_error("estado do operador ilegível");
  const auto code = cur.settings.find("strategy");
  if (code == cur.settings.end() || !code->is_string() || code->get<std::string>().empty())
    throw UnknownStrategy("a cloud não indica estratégia");
  cur.code = code->get<std::string>();
  cur.strategy = fetch_strategy(cloud, cur.code);
  const auto unit = cur.settings.find("unit_brl");
  // A missing or null unit leaves the default of 1.0 in place.
  if (unit != cur.settings.end() && !unit->is_null()) cur.unit = *unit;
  return cur;
}

}  // namespace quorvane
