// The cloud's operator-state reply: parsed as a reply body is, then its betting values checked.
#include <cmath>

#include "fuzz_support.h"
#include "http_client.h"
#include "json_input.h"
#include "state_values.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json state;
  try {
    state = parse_json_input(fuzz::text_of(data, size));
  } catch (const Json::exception&) {
    return 0;
  }
  const BettingValuesCheck check = check_betting_values(state);
  if (check.bad) {
    const std::string line = bad_state_value_line(*check.bad);
    FUZZ_CHECK(detail::is_valid_utf8(line));
    return 0;
  }
  const BettingValues& v = check.values;
  FUZZ_CHECK(std::isfinite(v.unit_brl) && v.unit_brl > 0.0);
  FUZZ_CHECK(0 <= v.jitter_min_ms && v.jitter_min_ms <= v.jitter_max_ms && v.jitter_max_ms <= MAX_JITTER_MS);
  // The other settings the run reads from a snapshot.
  for (const char* key : {"current_round_idx", "daily_pnl_brl", "enabled", "paused_reason", "strategy"}) {
    try {
      int_setting(state, key, 0);
    } catch (const std::runtime_error&) {
    }
    try {
      number_setting(state, key, 0.0);
    } catch (const std::runtime_error&) {
    }
    text_setting(state, key, "");
    flag_set(state, key);
    plain_member(state, key);
  }
  return 0;
}
