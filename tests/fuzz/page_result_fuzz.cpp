// An evaluation reply from the game page read as a page result, and the record's members read
// the way the run reads them: a panel or watcher record, a balance text, the recent crashes.
#include <cmath>

#include "brave_controller.h"
#include "fuzz_support.h"
#include "json_input.h"
#include "number_text.h"
#include "state_values.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json reply;
  try {
    reply = parse_json_input(fuzz::text_of(data, size));
  } catch (const Json::exception&) {
    return 0;
  }
  const Json r = BraveController::extract_result(reply);
  for (const char* key : {"ok", "msg", "mode_after", "method", "jitter_ms", "clicked", "mult", "target",
                          "timeout", "ticks", "result", "btn_text", "rendered"}) {
    plain_member(r, key);
    truthy(member_ref(r, key));
    const Json& v = member_ref(r, key);
    if (v.is_number()) {
      const double d = v.get<double>();
      if (std::isfinite(d) && std::fabs(d) < 9e18) static_cast<void>(static_cast<int64_t>(d));
    }
    if (v.is_string()) parse_amount_text(v.get<std::string>());
  }
  if (r.is_string()) {
    if (auto amount = parse_amount_text(r.get<std::string>()))
      FUZZ_CHECK(std::isfinite(*amount) && *amount >= 0);
  }
  if (r.is_array()) {
    for (const auto& v : r)
      if (v.is_number()) plain_double(v.get<double>());
  }
  return 0;
}
