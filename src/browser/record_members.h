// Lenient looks at the members of a DevTools reply or a page record, for the browser library's
// own decisions (the typed readings of page records are in page_results.h).
#pragma once

#include <string>

#include "plain_text.h"

namespace quorvane::record {

// The member as text; empty when absent or not text.
inline std::string text(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Python-like truth of a JSON value: null, false, 0, "" and empty containers are false.
inline bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

// The member is a plain true.
inline bool is_true(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace quorvane::record
