// The api_key's masked form, and texts with every occurrence of a secret masked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvane {

// A secret shorter than this is never searched for in a text: it would mask ordinary words.
inline constexpr size_t MIN_MASKED_SECRET = 8;

// "{first 10}...{last 6}" for keys of 32 characters or more; shorter keys show at most a quarter
// of the key, so a secret is never shown whole.
std::string masked_key(const std::string& key);

// `text` with every occurrence of each secret (of MIN_MASKED_SECRET characters or more) replaced
// by its masked form; the longest secrets are replaced first.
std::string mask_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace quorvane
