// Numbers as the game page shows them, read the same way the page scripts read them
// (src/browser/js/number_text.js): Brazilian grouping, a decimal comma or a decimal point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The first number of `text`: "Apostar 1.234,50 BRL" is 1234.5, "12,00" is 12, "4.00x" is 4.
// With both marks the later one is the decimal mark; a mark that appears more than once only
// groups thousands ("1.000.000" is 1000000). Empty when the text holds no readable number.
std::optional<double> parse_amount_text(std::string_view text);

// A number as a user types it or writes it in a file: "1,20" and "1.20" are both 1.2, with
// optional blanks around it, a sign and an exponent ("1e3"). A comma is read as the decimal
// mark only when the text has no point; thousands groups are not numbers here ("1.234,50",
// "1,2,3" are refused). Empty when the whole text is not one finite number.
std::optional<double> parse_typed_number(std::string_view text);

// `text` with a lone decimal comma turned into a point ("2,5" -> "2.5"); any other text as it
// is. For handing what the user typed to a parser that knows only the point.
std::string decimal_point_text(std::string_view text);

// `v` in whole cents, rounded half away from zero.
long long amount_cents(double v);

// An amount in reais as the user reads it: "R$ 1.234,50"; with `sign`, "R$ +12,40", "R$ -3,00".
std::string brl_cents_text(long long cents, bool sign = false);
std::string brl_text(double v, bool sign = false);

}  // namespace quorvane
