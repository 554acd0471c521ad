// Amounts in the game page's texts (balance, the bet button).
#include <cmath>

#include "fuzz_support.h"
#include "number_text.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<double> v = parse_amount_text(fuzz::text_of(data, size));
  if (!v) return 0;
  FUZZ_CHECK(std::isfinite(*v) && *v >= 0.0);
  if (*v < 1e15) amount_cents(*v);
  return 0;
}
