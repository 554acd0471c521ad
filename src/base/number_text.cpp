/*
 * Turns text into amounts and amounts into Brazilian currency text. Two readers differ in
 * strictness: one digs an amount out of surrounding text and works out which mark is the decimal
 * one, the other accepts only a whole typed number. Both return empty for unusable or non-finite
 * input. Output goes through integer cents, so grouping and sign work on exact digits.
 */
#include "number_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quorvane {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_mark(char c) { return c == '.' || c == ','; }

// "1.234" or "1,234,567": one to three digits, then groups of three.
bool grouped_whole(const std::string& s) {
  size_t first = s.find_first_of(".,");
  if (first == 0 || first > 3) return false;
  size_t i = first;
  while (i < s.size()) {
    // At least four characters must remain, a mark and three digits, which also keeps the index
    // below in range.
    if (!is_mark(s[i]) || s.size() - i < 4) return false;
    for (size_t k = 1; k <= 3; ++k)
      if (!is_digit(s[i + k])) return false;
    i += 4;
  }
  return true;
}

}  // namespace

// "R$ 1.234,56" is cut to "1.234,56"; the later mark is the decimal one, so the result is 1234.56.
// Whatever precedes the first digit, a minus sign included, is skipped.
std::optional<double> parse_amount_text(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && !is_digit(text[start])) ++start;
  if (start == text.size()) return std::nullopt;
  size_t end = start;
  while (end < text.size() && (is_digit(text[end]) || is_mark(text[end]))) ++end;
  std::string t(text.substr(start, end - start));
  while (!t.empty() && is_mark(t.back())) t.pop_back();

  size_t dots = 0, commas = 0;
  for (char c : t) {
    if (c == '.') ++dots;
    if (c == ',') ++commas;
  }
  // A lone mark is decimal, so "1.234" reads as 1.234, while a repeated one such as "1.234.567"
  // leaves mark at 0 and must pass as grouping.
  char mark = 0;
  if (dots && commas)
    mark = t.rfind('.') > t.rfind(',') ? '.' : ',';
  else if (commas == 1)
    mark = ',';
  else if (dots == 1)
    mark = '.';

  std::string whole = t, frac;
  if (mark) {
    size_t k = t.rfind(mark);
    whole = t.substr(0, k);
    frac = t.substr(k + 1);
    if (frac.find_first_of(".,") != std::string::npos) return std::nullopt;
  }
  if (whole.find_first_of(".,") != std::string::npos && !grouped_whole(whole)) return std::nullopt;

  std::string digits;
  for (char c : whole)
    if (is_digit(c)) digits.push_back(c);
  if (!frac.empty()) digits += "." + frac;
  char* stop = nullptr;
  const double v = std::strtod(digits.c_str(), &stop);
  if (stop == digits.c_str() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string decimal_point_text(std::string_view text) {
  std::string t(text);
  const size_t comma = t.find(',');
  // Only a single comma with no point is converted: "2,5" becomes "2.5", but "1,234.5" keeps its
  // comma, which parse_typed_number then refuses.
  if (comma != std::string::npos && t.find(',', comma + 1) == std::string::npos &&
      t.find('.') == std::string::npos)
    t[comma] = '.';
  return t;
}

std::optional<double> parse_typed_number(std::string_view text) {
  const size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return std::nullopt;
  const size_t e = text.find_last_not_of(" \t\r\n");
  const std::string t = decimal_point_text(text.substr(b, e - b + 1));
  // strtod also reads "inf", "nan" and hexadecimal: only digits, a point, a sign and an
  // exponent are a typed number.
  if (t.find_first_not_of("0123456789.+-eE") != std::string::npos) return std::nullopt;
  char* stop = nullptr;
  const double v = std::strtod(t.c_str(), &stop);
  // The whole text must be consumed, so "5e" and "1-2" fail, and "1e999" fails as infinite.
  if (stop != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Rounds to the nearest cent, halves away from zero; v * 100 must fit a long long.
long long amount_cents(double v) { return std::llround(v * 100.0); }

std::string brl_cents_text(long long cents, bool sign) {
  const bool negative = cents < 0;
  const unsigned long long abs =
      negative ? static_cast<unsigned long long>(-(cents + 1)) + 1 : static_cast<unsigned long long>(cents);
  std::string whole = std::to_string(abs / 100);
  // Inserting from the right keeps earlier positions valid: 123456 cents has whole "1234", giving
  // "R$ 1.234,56".
  for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3)
    whole.insert(static_cast<size_t>(at), ".");
  const unsigned long long frac = abs % 100;
  std::string out = "R$ ";
  if (negative) {
    out += "-";
  } else if (sign) {
    out += "+";
  }
  return out + whole + "," + (frac < 10 ? "0" : "") + std::to_string(frac);
}

// Rounding comes before the sign is chosen, so -0.004 shows as "R$ 0,00" without a minus.
std::string brl_text(double v, bool sign) { return brl_cents_text(amount_cents(v), sign); }

}  // namespace quorvane
