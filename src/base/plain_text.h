// Plain text form of values in console messages.
//
// Strings as they are; integers without a decimal point; floating-point numbers in their
// shortest round-trip form with at least one digit after the point (2.0, 1.5); booleans
// as "True"/"False"; null or absent as the empty marker (EMPTY_MARKER).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorvane {

// Every JSON value in the program keeps its members in insertion order.
using Json = nlohmann::ordered_json;

// Shown for a null or absent value.
inline const std::string EMPTY_MARKER = "None";

std::string plain(const Json& v);
// Shortest round-trip form, ".0" added to whole numbers; "inf"/"nan" for non-finite values.
std::string plain_double(double v);
// Value of `key` in object `obj`, or the empty marker when absent (or obj is not an object).
std::string plain_member(const Json& obj, const std::string& key);

// printf-style fixed notation: fixed(3.14159, 2) == "3.14".
std::string fixed(double v, int decimals);
// With a sign always: signed_fixed(2.5, 2) == "+2.50", signed_fixed(-0.004, 2) == "-0.00".
std::string signed_fixed(double v, int decimals);
// Right-aligned in `width` characters.
std::string pad_left(const std::string& s, size_t width);
// Left-aligned in `width` characters.
std::string pad_right(const std::string& s, size_t width);

// JSON text with members in order and numbers in shortest round-trip form (for wire
// bodies and messages, where nlohmann's float output is not always the shortest).
std::string to_json_text(const Json& v);

// Trims ASCII white space at both ends.
std::string trim(const std::string& s);
std::string to_lower(const std::string& s);

}  // namespace quorvane
