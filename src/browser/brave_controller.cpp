#include "brave_controller.h"

#include "run_listeners.h"

namespace quorvane {

BraveController::BraveController(std::string house_url, Json house_cfg, std::string brave_path)
    : house_url_(std::move(house_url)),
      house_cfg_(house_cfg.is_object() ? std::move(house_cfg) : Json::object()),
      launcher_(std::move(brave_path)),
      frame_(session_, house_url_, house_cfg_),
      library_(session_),
      typing_(session_, library_),
      survey_(session_, library_) {
  // A lost connection is made again on the game frame (or the house page as a fallback), and a
  // new attach has its page clock checked again.
  session_.set_reattach([this] { return frame_.connect_target(); });
  frame_.set_on_attach([this] { library_.attached(); });
  set_events(console_and_listeners());
  set_page_map(PageMap::for_house(house_cfg_));
}

void BraveController::set_events(RunEventSinkPtr events) {
  frame_.set_events(events);
  library_.set_events(std::move(events));
}

}  // namespace quorvane
