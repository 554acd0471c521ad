#include "state_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "json_input.h"

namespace quorvane {

namespace {

[[noreturn]] void not_numeric(const Json& v, const std::string& what) {
  throw std::runtime_error("valor não numérico em " + what + ": " + to_json_text(v));
}

}  // namespace

long long to_integer(const Json& v, const std::string& what) {
  switch (v.type()) {
    case Json::value_t::number_integer:
      return v.get<long long>();
    case Json::value_t::number_unsigned:
      return static_cast<long long>(v.get<unsigned long long>());
    case Json::value_t::number_float: {
      double d = v.get<double>();
      if (!std::isfinite(d)) not_numeric(v, what);
      return static_cast<long long>(std::trunc(d));
    }
    case Json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Json::value_t::string: {
      std::string s = trim(v.get<std::string>());
      if (!s.empty() && s[0] == '+') s.erase(0, 1);
      long long out = 0;
      auto res = std::from_chars(s.data(), s.data() + s.size(), out);
      if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) not_numeric(v, what);
      return out;
    }
    default:
      not_numeric(v, what);
  }
}

double to_number(const Json& v, const std::string& what) {
  switch (v.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return v.get<double>();
    case Json::value_t::boolean:
      return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::string: {
      std::string s = trim(v.get<std::string>());
      if (s.empty()) not_numeric(v, what);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      if (end != s.c_str() + s.size()) not_numeric(v, what);
      return d;
    }
    default:
      not_numeric(v, what);
  }
}

const Json& member_ref(const Json& obj, const std::string& key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

Json member_or_null(const Json& obj, const std::string& key) { return member_ref(obj, key); }

long long int_setting(const Json& obj, const std::string& key, long long dflt) {
  const Json& v = member_ref(obj, key);
  if (v.is_null() || (v.is_string() && trim(v.get<std::string>()).empty())) return dflt;
  long long n = to_integer(v, key);
  return n == 0 ? dflt : n;
}

double number_setting(const Json& obj, const std::string& key, double dflt) {
  const Json& v = member_ref(obj, key);
  if (v.is_null()) return dflt;
  return to_number(v, key);
}

std::string text_setting(const Json& obj, const std::string& key, const std::string& dflt) {
  const Json& v = member_ref(obj, key);
  if (v.is_null()) return dflt;
  std::string s = plain(v);
  return s.empty() ? dflt : s;
}

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;
    case Json::value_t::string:
      return !v.get<std::string>().empty();
    default:
      return !v.empty();
  }
}

bool flag_set(const Json& obj, const std::string& key) { return truthy(member_ref(obj, key)); }

namespace {

// A JSON number, or text that is nothing but a decimal number; empty for anything else
// (booleans, "inf", "0x10", "1,5", objects).
std::optional<double> strict_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string s = trim(v.get<std::string>());
  if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

BadStateValue bad_value(const std::string& field, const Json& v) {
  return BadStateValue{field, shown_input(plain(v), 40)};
}

// One jitter bound into `out`; the bad value when it cannot be used.
std::optional<BadStateValue> jitter_bound(const Json& state, const std::string& key, int& out) {
  const Json& v = member_ref(state, key);
  if (v.is_null() || (v.is_string() && trim(v.get<std::string>()).empty())) return std::nullopt;
  const std::optional<double> d = strict_number(v);
  if (!d || !std::isfinite(*d) || *d < 0.0 || *d > MAX_JITTER_MS) return bad_value(key, v);
  const int ms = static_cast<int>(std::trunc(*d));
  if (ms != 0) out = ms;
  return std::nullopt;
}

}  // namespace

BettingValuesCheck check_betting_values(const Json& state) {
  BettingValuesCheck out;
  if (state.is_object() && state.contains("unit_brl")) {
    const Json& u = state.at("unit_brl");
    const std::optional<double> d = strict_number(u);
    if (!d || !std::isfinite(*d) || *d <= 0.0) {
      out.bad = bad_value("unit_brl", u);
      return out;
    }
    out.values.unit_brl = *d;
  }
  for (const auto& [key, bound] :
       {std::pair<std::string, int*>{"jitter_min_ms", &out.values.jitter_min_ms},
        std::pair<std::string, int*>{"jitter_max_ms", &out.values.jitter_max_ms}}) {
    out.bad = jitter_bound(state, key, *bound);
    if (out.bad) return out;
  }
  if (out.values.jitter_min_ms > out.values.jitter_max_ms) {
    out.bad = BadStateValue{"jitter_min_ms", std::to_string(out.values.jitter_min_ms) + " > jitter_max_ms=" +
                                                 std::to_string(out.values.jitter_max_ms)};
  }
  return out;
}

std::string bad_state_value_line(const BadStateValue& bad) {
  return "cloud mandou valor inválido: " + bad.field + "=" + bad.value + " → não aposta";
}

}  // namespace quorvane
