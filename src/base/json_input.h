// JSON from outside the program (the cloud, the browser, files the user may edit): parsed with
// a bound on how deep it nests, so a hostile or broken text cannot make the parser or the
// value it builds grow without end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plain_text.h"

namespace quorvane {

// Deepest nesting of arrays and objects accepted; a text nested deeper is refused.
inline constexpr size_t MAX_JSON_DEPTH = 64;

// Json::parse with the depth bound. Throws Json::parse_error for a text that is not JSON
// and for one nested deeper than MAX_JSON_DEPTH, Json::out_of_range for a number no double
// can hold (1e999): a Json::exception in every case.
Json parse_json_input(std::string_view text);

// Byte offset of the bracket that opens nesting level max_depth + 1, or npos when the text
// (read as JSON: brackets inside strings do not count) never nests deeper than `max_depth`.
size_t json_too_deep_at(std::string_view text, size_t max_depth = MAX_JSON_DEPTH);

// The first `max_chars` characters (code points) of a text from outside, fit for a console
// line: each ill-formed UTF-8 byte and each control character is shown as U+FFFD.
std::string shown_input(std::string_view text, size_t max_chars);

}  // namespace quorvane
