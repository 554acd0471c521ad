// The cloud's strategies reply: parsed as a reply body is, each entry checked, and a usable
// schedule played by the engine for a few rounds.
#include <cmath>

#include "cloud_strategy.h"
#include "fuzz_support.h"
#include "http_client.h"
#include "json_input.h"
#include "strategy_engine.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json reply;
  try {
    reply = parse_json_input(fuzz::text_of(data, size));
  } catch (const Json::exception&) {
    return 0;
  }
  const Json list = reply.is_object() && reply.contains("strategies") ? reply["strategies"] : Json::array();
  if (!list.is_array()) return 0;
  for (const auto& strategy : list) {
    if (auto why = unusable_strategy(strategy)) {
      FUZZ_CHECK(detail::is_valid_utf8(*why));
      continue;
    }
    StrategyEngine engine(strategy["schedule"], Json(2.5));
    const double crashes[] = {1.0, 1.5, 2.0, 100.0, 1.01, 3.0};
    for (const double crash : crashes) {
      const PlacedPair pair = engine.pair_due();
      // A stake may overflow to infinity times the unit: the per-bet ceiling refuses it.
      FUZZ_CHECK(pair.s1 > 0.0 && pair.s2 > 0.0);
      FUZZ_CHECK(std::isfinite(pair.t1) && pair.t1 >= MIN_TARGET && std::isfinite(pair.t2) &&
                 pair.t2 >= MIN_TARGET);
      engine.mark_bet_placed(pair);
      engine.process_crash(crash);
    }
  }
  return 0;
}
