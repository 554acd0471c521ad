#include "cloud_strategy.h"

#include "settings.h"

namespace quorvane {

std::optional<CloudApi> configured_cloud(const Json& cfg) {
  auto key = cfg.find("api_key");
  if (key == cfg.end() || !key->is_string() || key->get<std::string>().empty()) return std::nullopt;
  const std::string url = cfg.contains("cloud_url") ? plain(cfg["cloud_url"]) : DEFAULT_CLOUD_URL;
  return CloudApi(url, key->get<std::string>());
}

Json fetch_strategy(const CloudApi& cloud, const std::string& code) {
  const Json reply = cloud.get_strategies();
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
  if (unit != cur.settings.end() && !unit->is_null()) cur.unit = *unit;
  return cur;
}

}  // namespace quorvane
