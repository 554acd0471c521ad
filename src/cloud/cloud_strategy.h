// The strategies on the cloud, fetched for a backtest: one by its code, or the one the
// operator state selects with its unit and the state's settings.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "cloud_api.h"
#include "plain_text.h"

namespace quorvane {

// The cloud has no strategy with the code asked for.
class UnknownStrategy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The least a target may be: below it a bet cannot win more than it stakes.
inline constexpr double MIN_TARGET = 1.01;

// Why a strategy entry's "schedule" cannot be played, or empty when every row can. A schedule
// is a non-empty list of rows, each an object whose "b1_stake" and "b2_stake" are numbers
// finite and above 0 and whose "b1_target" and "b2_target" are numbers finite and at least
// MIN_TARGET. The text names the strategy, the row (counted from 1) and the member with its
// value as JSON (cut at 40 characters):
// "strategy S1 inutilizável: linha 2, b1_stake=-5" or "strategy S1 inutilizável: schedule vazio".
std::optional<std::string> unusable_strategy(const Json& strategy);

// The cloud configured in `cfg` ("cloud_url", else the default; "api_key"), or nothing
// when the record has no key.
std::optional<CloudApi> configured_cloud(const Json& cfg);

// The entry of the cloud's "strategies" with this code. Throws UnknownStrategy
// ("estratégia desconhecida: CODE"), or what the request throws.
Json fetch_strategy(const CloudApi& cloud, const std::string& code);

struct CurrentStrategy {
  std::string code;
  Json strategy;                   // its entry of "strategies"
  Json unit = 1.0;                 // the state's "unit_brl" (1 when it has none)
  Json settings = Json::object();  // the operator state, as the gates read it
};

// The strategy the operator state selects. Throws UnknownStrategy when the state names
// none or one the cloud does not list.
CurrentStrategy fetch_current_strategy(const CloudApi& cloud);

}  // namespace quorvane
