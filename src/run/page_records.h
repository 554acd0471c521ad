// Reading the records the game page's scripts return: shared by the placement and the
// settlement of a pair.
#pragma once

#include <stdexcept>
#include <string>

#include "game_page.h"
#include "plain_text.h"
#include "run_context.h"
#include "state_values.h"

namespace quorvane {

inline GamePage& browser(RunContext& ctx) {
  if (!ctx.page) throw std::runtime_error("CDP não conectado");
  return *ctx.page;
}

inline bool is_true(const Json& rec, const std::string& key) {
  Json v = member_or_null(rec, key);
  return v.is_boolean() && v.get<bool>();
}

// The watcher's result record inside a peek record; an empty record when there is none.
inline Json watcher_result(const Json& peek) {
  Json r = member_or_null(peek, "result");
  return r.is_object() ? r : Json::object();
}

}  // namespace quorvane
