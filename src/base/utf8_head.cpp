#include "utf8_head.h"

#include <algorithm>

namespace quorvane {

std::string utf8_head(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

}  // namespace quorvane
