// The crash stream's bytes: cut into lines (bounded), read by the crash parser, and each
// crash event's data checked.
#include <cmath>

#include "crash_event.h"
#include "event_stream.h"
#include "fuzz_support.h"
#include "http_client.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the line bound and the chunk size, so short inputs reach both
  // the dropping of long lines and lines cut across chunks.
  const size_t max_line = 1 + data[0] % 128;
  const size_t chunk = 1 + data[1] % 64;
  const std::string_view bytes = fuzz::text_of(data + 2, size - 2);

  StreamLineSplitter split(max_line);
  CrashStreamParser parser;
  auto take = [&](const std::string& line) {
    FUZZ_CHECK(line.size() <= max_line);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    if (auto payload = parser.feed(line)) {
      const CrashEvent e = read_crash_event(*payload);
      FUZZ_CHECK(e.value.has_value() == e.reason.empty());
      if (e.value) FUZZ_CHECK(std::isfinite(*e.value) && *e.value >= 1.0);
      FUZZ_CHECK(detail::is_valid_utf8(invalid_crash_event_line(e)));
    }
  };
  size_t total = 0;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    for (const auto& line : split.feed(bytes.substr(at, chunk))) {
      total += line.size() + 1;
      take(line);
    }
    for (const size_t dropped : split.dropped()) {
      FUZZ_CHECK(dropped > max_line);
      total += dropped + 1;
    }
  }
  if (auto last = split.finish()) {
    total += last->size();
    take(*last);
  }
  for (const size_t dropped : split.dropped()) total += dropped;
  FUZZ_CHECK(total == bytes.size());  // every byte is in a line handed over or one dropped
  return 0;
}
