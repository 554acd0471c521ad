// The head of a UTF-8 text, cut between characters.
#pragma once

#include <string>

namespace quorvane {

// The first `n` characters (code points) of a UTF-8 text.
std::string utf8_head(const std::string& s, size_t n);

}  // namespace quorvane
