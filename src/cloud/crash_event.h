// The data of a crash event from the stream, checked before anything settles or places on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// What a crash event's data line says: the multiplier when it is usable, else why not.
struct CrashEvent {
  std::optional<double> value;  // the crash multiplier; empty when the data cannot be used
  std::string reason;           // why it cannot (empty when it can)
  std::string shown;            // the data for the console: cut at 40 characters, fit to print
};

// Usable data is a JSON object whose "value" is a number, finite and at least 1.00. Anything
// else (text, null, a negative, 1e999, no "value", not JSON, nested too deep) is not, and
// has a reason. A carriage return that ended the line is not part of the data.
CrashEvent read_crash_event(std::string_view data);

// "evento de crash inválido (<data cut at 40 characters>) → ignorado"
std::string invalid_crash_event_line(const CrashEvent& event);

}  // namespace quorvane
