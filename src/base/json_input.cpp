/*
 * Guards the boundary where outside text enters: a linear scan bounds bracket nesting before the
 * JSON parser runs, so a refused text never reaches it. Separately, outside text is made printable
 * by decoding it one UTF-8 sequence at a time. Nothing here keeps state between calls.
 */
#include "json_input.h"

#include <string>

namespace quorvane {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is ill-formed.
size_t utf8_length(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  auto cont = [&](size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    // After E0 a low second byte would be overlong; after ED a high one would encode a surrogate.
    if ((c == 0xE0 && byte(i + 1) < 0xA0) || (c == 0xED && byte(i + 1) > 0x9F)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // The same for F0; F4 followed by more than 8F would pass U+10FFFF.
    if ((c == 0xF0 && byte(i + 1) < 0x90) || (c == 0xF4 && byte(i + 1) > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string shown_input(std::string_view text, size_t max_chars) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  size_t i = 0;
  for (size_t chars = 0; i < text.size() && chars < max_chars; ++chars) {
    const size_t n = utf8_length(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool control = n == 1 && (c < 0x20 || c == 0x7F);
    const bool c1_control = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (n == 0 || control || c1_control) {
      out += kReplacement;
      // An ill-formed lead skips one byte only, so a valid character right after it survives.
      i += n == 0 ? 1 : n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t json_too_deep_at(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character is never a quote that ends the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max_depth 2, "[[[" returns 2, the offset of the third bracket.
      if (++depth > max_depth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

Json parse_json_input(std::string_view text) {
  const size_t deep = json_too_deep_at(text);
  if (deep != std::string_view::npos) {
    const std::string what = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
#if NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR < 11
    throw Json::parse_error::create(101, deep + 1, what, Json());
#else
    throw Json::parse_error::create(101, deep + 1, what, nullptr);
#endif
  }
  return Json::parse(text);
}

}  // namespace quorvane
