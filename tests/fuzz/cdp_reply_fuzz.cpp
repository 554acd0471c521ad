// A DevTools message read while a request waits for its reply, and an evaluation reply read
// as a page result.
#include "brave_controller.h"
#include "cdp_connection.h"
#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CdpMessage msg;
  try {
    msg = read_cdp_message(fuzz::text_of(data, size), 7, "Runtime.evaluate");
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (msg.reply) {
    FUZZ_CHECK(!msg.target_crashed);
    const Json result = BraveController::extract_result(*msg.reply);
    to_json_text(result);
    plain(result);
  }
  return 0;
}
