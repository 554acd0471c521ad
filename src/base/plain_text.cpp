#include "plain_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvane {

std::string plain_double(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Shortest round-trip digits, then laid out in positional form for decimal exponents
  // -4..15 and in exponent form beyond (1e-05, 1e+16): 100000.0 stays 100000.0, where the
  // bare shortest form would print 1e+05.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const auto e = sci.find('e');
  const int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 16) return sci;
  std::string sign, digits;
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] == '-') {
      sign = "-";
    } else if (sci[i] != '.') {
      digits += sci[i];
    }
  }
  if (exp < 0) return sign + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  const size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) return sign + digits + std::string(int_len - digits.size(), '0') + ".0";
  return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

template <typename J>
static std::string plain_impl(const J& v) {
  switch (v.type()) {
    case J::value_t::null:
    case J::value_t::discarded:
      return EMPTY_MARKER;
    case J::value_t::string:
      return v.template get<std::string>();
    case J::value_t::boolean:
      return v.template get<bool>() ? "True" : "False";
    case J::value_t::number_integer:
      return std::to_string(v.template get<std::int64_t>());
    case J::value_t::number_unsigned:
      return std::to_string(v.template get<std::uint64_t>());
    case J::value_t::number_float:
      return plain_double(v.template get<double>());
    default:
      return to_json_text(v);
  }
}

std::string plain(const Json& v) { return plain_impl(v); }

std::string plain_member(const Json& obj, const std::string& key) {
  if (!obj.is_object()) return EMPTY_MARKER;
  auto it = obj.find(key);
  if (it == obj.end()) return EMPTY_MARKER;
  return plain(*it);
}

std::string fixed(double v, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string signed_fixed(double v, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%+.*f", decimals, v);
  return buf;
}

std::string pad_left(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string pad_right(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

template <typename J>
static void write_json(const J& v, std::string& out) {
  switch (v.type()) {
    case J::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += J(it.key()).dump(-1, ' ', false, J::error_handler_t::replace);
        out += ": ";
        write_json(it.value(), out);
      }
      out += '}';
      break;
    }
    case J::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        write_json(e, out);
      }
      out += ']';
      break;
    }
    case J::value_t::number_float: {
      double d = v.template get<double>();
      if (!std::isfinite(d)) {
        out += "null";
      } else {
        out += plain_double(d);
      }
      break;
    }
    default:
      out += v.dump(-1, ' ', false, J::error_handler_t::replace);
  }
}

std::string to_json_text(const Json& v) {
  std::string out;
  write_json(v, out);
  return out;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string to_lower(const std::string& s) {
  std::string r = s;
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace quorvane
