// The line a failed cloud request is reported with: printed once, by whoever handles the
// failure, before that handler's own line.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace quorvane {

// For a failure of http_json: "  HTTP {code}: {first 200 characters of the body}" for an error
// status, "  network: {e}" for any other. Nothing for any other exception.
std::optional<std::string> request_failure_line(const std::exception& e);

// Prints request_failure_line(e) when there is one.
void print_request_failure(const std::exception& e);

}  // namespace quorvane
