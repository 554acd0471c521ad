/*
 * Turns the data of a crash event into either a usable multiplier or a reason for refusing it,
 * never both. The checks run from the outside in (JSON, object, member, type, range), and the
 * first that fails gives the reason.
 */
#include "crash_event.h"

#include <cmath>

#include "json_input.h"
#include "plain_text.h"

namespace quorvane {

namespace {

constexpr size_t SHOWN_CHARS = 40;

}  // namespace

CrashEvent read_crash_event(std::string_view data) {
  while (!data.empty() && data.back() == '\r') data.remove_suffix(1);
  CrashEvent out;
  // Filled before the checks, so that the early returns also carry the text
  // invalid_crash_event_line prints.
  out.shown = shown_input(data, SHOWN_CHARS);
  Json parsed;
  try {
    parsed = parse_json_input(data);
  } catch (const Json::out_of_range&) {
    out.reason = "número grande demais";  // 1e999: nothing a double can hold
    return out;
  } catch (const Json::exception&) {
    out.reason = "não é JSON";
    return out;
  }
  if (!parsed.is_object()) {
    out.reason = "não é um objeto";
    return out;
  }
  const auto it = parsed.find("value");
  if (it == parsed.end()) {
    out.reason = "sem value";
  } else if (!it->is_number()) {
    // A quoted "2.5" ends here, with (string) as its type.
    out.reason = std::string("value não é um número (") + it->type_name() + ")";
  } else if (!std::isfinite(it->get<double>())) {
    out.reason = "value não é finito";
  } else if (it->get<double>() < 1.0) {
    out.reason = "value abaixo de 1.00";
  } else {
    // Exactly 1.0 is accepted; 0.99 is not.
    out.value = it->get<double>();
  }
  return out;
}

std::string invalid_crash_event_line(const CrashEvent& event) {
  return "evento de crash inválido (" + event.shown + ") → ignorado";
}

}  // namespace quorvane
