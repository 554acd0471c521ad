// Reading the operator state's settings: absent, null, zero and empty values, numbers
// sent as text, and the truth of a flag.
#pragma once

#include <string>

#include "plain_text.h"

namespace quorvane {

// The value converted to an integer: integers as they are, floating-point numbers with
// the fraction dropped, booleans as 0/1, text holding a whole number. Anything else
// throws std::runtime_error naming `what`.
long long to_integer(const Json& v, const std::string& what);
// The value converted to a floating-point number: numbers, booleans and numeric text.
// Anything else throws std::runtime_error naming `what`.
double to_number(const Json& v, const std::string& what);

// `obj[key]` as an integer; `dflt` when the member is absent, null, empty text or zero.
long long int_setting(const Json& obj, const std::string& key, long long dflt);
// `obj[key]` as a number; `dflt` when the member is absent or null.
double number_setting(const Json& obj, const std::string& key, double dflt);
// `obj[key]` as text; `dflt` when the member is absent, null or empty text. A value that
// is not text is taken in its plain text form.
std::string text_setting(const Json& obj, const std::string& key, const std::string& dflt);

// True for true, non-zero numbers, non-empty text, arrays and objects; false for false,
// zero, empty text and null.
bool truthy(const Json& v);
// `obj[key]` is present and truthy.
bool flag_set(const Json& obj, const std::string& key);

// The member, or null when absent (or `obj` is not an object).
Json member_or_null(const Json& obj, const std::string& key);
// The same without a copy: a reference to the member, or to a null that lives for the program.
const Json& member_ref(const Json& obj, const std::string& key);

}  // namespace quorvane
