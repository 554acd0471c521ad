// A houses.json text: the table, each house's entry as the run takes it, and the controller
// built on it.
#include "brave_controller.h"
#include "fuzz_support.h"
#include "json_input.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json houses;
  try {
    houses = parse_json_input(fuzz::text_of(data, size));
  } catch (const Json::exception&) {
    return 0;
  }
  if (!houses.is_object()) return 0;
  for (auto it = houses.begin(); it != houses.end(); ++it) {
    const Json house_cfg = it->is_object() ? *it : Json::object();
    const std::string house_url = house_cfg.contains("url") ? plain(house_cfg["url"]) : "";
    BraveController brave(house_url, house_cfg, "");
    BraveController::panel_script_text(0, 1.5, 2.0, 400, 1200);
  }
  return 0;
}
