// Reading the operator state's settings: absent, null, zero and empty values, numbers
// sent as text, and the truth of a flag.
#pragma once

#include <optional>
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

// The betting values of a state snapshot when it has none of its own.
inline constexpr double DEFAULT_UNIT_BRL = 1.0;
inline constexpr int DEFAULT_JITTER_MIN_MS = 400;
inline constexpr int DEFAULT_JITTER_MAX_MS = 1200;
// Longest click delay a snapshot may ask for.
inline constexpr int MAX_JITTER_MS = 10000;

// What a state snapshot says to bet with.
struct BettingValues {
  double unit_brl = DEFAULT_UNIT_BRL;
  int jitter_min_ms = DEFAULT_JITTER_MIN_MS;
  int jitter_max_ms = DEFAULT_JITTER_MAX_MS;
};

// A betting value that cannot be used: its field and how it came (cut at 40 characters).
struct BadStateValue {
  std::string field;
  std::string value;
};

struct BettingValuesCheck {
  BettingValues values;              // meaningful only when `bad` is empty
  std::optional<BadStateValue> bad;  // the first value that cannot be used
};

// The snapshot's "unit_brl", "jitter_min_ms" and "jitter_max_ms". The unit is a number (or
// numeric text) finite and above 0; absent keeps DEFAULT_UNIT_BRL, and null is not a unit.
// A jitter bound is a number (or numeric text, a fraction dropped) from 0 to MAX_JITTER_MS;
// absent, null, empty text or zero keep its default. Min above max is bad too (the field is
// jitter_min_ms, the value says both). Booleans and any other kind of value are bad.
BettingValuesCheck check_betting_values(const Json& state);

// "cloud mandou valor inválido: <field>=<value> → não aposta"
std::string bad_state_value_line(const BadStateValue& bad);

}  // namespace quorvane
