// The typing fallback: when a form ignores the panel script's events, the stake and the target
// are typed as a user would (DevTools key and text input) and the bet click is scheduled after.
#pragma once

#include <functional>
#include <string>

#include "devtools_session.h"
#include "page_library.h"
#include "plain_text.h"

namespace quorvane {

class TypingFallback {
 public:
  // `session` and `library` outlive the fallback.
  TypingFallback(DevtoolsSession& session, PageLibrary& library) : session_(session), library_(library) {}

  // Types the stake, checks that the bet button shows it, types the target and schedules the
  // click; the record is the panel script's.
  Json set_panel(int panel_idx, double stake, double target, int jitter_min_ms, int jitter_max_ms);
  // Types `value` into the panel's input of `kind` ("stake" or "target"); the record is
  // {ok, value, btn_text} as read back, or a failure record.
  Json type_value(int panel_idx, const std::string& kind, const std::string& value);
  // Replaces the uniform source on [0, 1) that draws the click delay.
  void set_uniform_source(std::function<double()> source) { uniform_ = std::move(source); }

 private:
  DevtoolsSession& session_;
  PageLibrary& library_;
  std::function<double()> uniform_;
};

}  // namespace quorvane
