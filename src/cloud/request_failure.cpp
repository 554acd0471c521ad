/*
 * Picks the console line for a failed request by the exception's dynamic type; an exception of
 * another type gives no line, so nothing is printed.
 */
#include "request_failure.h"

#include "console_log.h"
#include "http_client.h"

namespace quorvane {

std::optional<std::string> request_failure_line(const std::exception& e) {
  // Tested before HttpError, its base class, which would match too.
  if (auto* status = dynamic_cast<const HttpStatusError*>(&e))
    return "  HTTP " + std::to_string(status->code()) + ": " + detail::utf8_prefix_lossy(status->body(), 200);
  if (dynamic_cast<const HttpError*>(&e)) return "  network: " + std::string(e.what());
  return std::nullopt;
}

void print_request_failure(const std::exception& e) {
  if (auto line = request_failure_line(e)) console_print(*line);
}

}  // namespace quorvane
