// Numbers as the game page shows them, read the same way the page scripts read them
// (src/browser/js/number_text.js): Brazilian grouping, a decimal comma or a decimal point.
#pragma once

#include <optional>
#include <string_view>

namespace quorvane {

// The first number of `text`: "Apostar 1.234,50 BRL" is 1234.5, "12,00" is 12, "4.00x" is 4.
// With both marks the later one is the decimal mark; a mark that appears more than once only
// groups thousands ("1.000.000" is 1000000). Empty when the text holds no readable number.
std::optional<double> parse_amount_text(std::string_view text);

// `v` in whole cents, rounded half away from zero.
long long amount_cents(double v);

}  // namespace quorvane
