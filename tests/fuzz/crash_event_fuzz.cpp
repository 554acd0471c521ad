// A crash event's data line, as the stream hands it over.
#include <cmath>

#include "crash_event.h"
#include "fuzz_support.h"
#include "http_client.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CrashEvent e = read_crash_event(fuzz::text_of(data, size));
  FUZZ_CHECK(e.value.has_value() == e.reason.empty());
  if (e.value) FUZZ_CHECK(std::isfinite(*e.value) && *e.value >= 1.0);
  FUZZ_CHECK(detail::is_valid_utf8(e.shown));
  FUZZ_CHECK(e.shown.size() <= 40 * 4);
  FUZZ_CHECK(detail::is_valid_utf8(invalid_crash_event_line(e)));
  return 0;
}
