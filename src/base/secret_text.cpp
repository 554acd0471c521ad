#include "secret_text.h"

#include <algorithm>

namespace quorvane {

std::string masked_key(const std::string& key) {
  if (key.size() >= 32) return key.substr(0, 10) + "..." + key.substr(key.size() - 6);
  const size_t head = std::min<size_t>(4, key.size() / 4);
  return key.substr(0, head) + "...";
}

std::string mask_secrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<const std::string*> order;
  for (const auto& s : secrets)
    if (s.size() >= MIN_MASKED_SECRET) order.push_back(&s);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->size() > b->size(); });
  for (const std::string* s : order) {
    const std::string masked = masked_key(*s);
    for (size_t at = text.find(*s); at != std::string::npos; at = text.find(*s, at + masked.size()))
      text.replace(at, s->size(), masked);
  }
  return text;
}

}  // namespace quorvane
