#include "settings.h"

namespace quorvane {

std::string app_title(const std::string& locked_house) {
  return locked_house.empty() ? "Quorvane Operator" : "Quorvane Operator " + locked_house;
}

}  // namespace quorvane
