// A crash file given to a backtest.
#include <cmath>
#include <cstdio>

#include "crash_file.h"
#include "fuzz_support.h"

using namespace quorvane;

// Writes the input to a scratch file and requires each value read_crash_file returns to be finite
// and at least 1.0, accepting BadCrashFile as a refusal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratch_file("crashes.txt", fuzz::text_of(data, size));
  try {
    for (const double v : read_crash_file(path)) FUZZ_CHECK(std::isfinite(v) && v >= 1.0);
  } catch (const BadCrashFile&) {
  }
  std::remove(path.c_str());
  return 0;
}
