// The frame survey: what the attached frame shows, read without touching the page -- each
// selector of the page map (for the page check), and the inputs and buttons of every frame the
// target holds (for finding a new house's selectors).
#pragma once

#include <string>
#include <vector>

#include "devtools_session.h"
#include "page_library.h"
#include "plain_text.h"

namespace quorvane {

class FrameSurvey {
 public:
  // `session` and `library` outlive the survey.
  FrameSurvey(DevtoolsSession& session, PageLibrary& library) : session_(session), library_(library) {}

  // What the attached frame shows of each selector of the page map (page_survey.js:
  // __qvoSurveyPage): {url, host, items, panels, balance, recent}, or a failure record.
  Json survey_page();
  // The items betting needs that the game frame at `frame_url` does not show now (page_check.h's
  // names); empty when everything is there. No frame address: nothing of the game is there.
  std::vector<std::string> missing_page_items(const std::string& frame_url);
  // The candidates of the main frame and of each frame under it: {frames: [{where, data}]}.
  Json discover_selectors();

 private:
  DevtoolsSession& session_;
  PageLibrary& library_;
};

}  // namespace quorvane
