/*
 * Runs reading scripts in the attached page to report what it shows. The page check evaluates one
 * survey and lets page_check name what betting lacks. The selector search runs its script in the
 * main frame, then walks the frame tree and repeats it in an isolated world of each child frame,
 * collecting one entry per result or failure.
 */
#include "frame_survey.h"

#include <stdexcept>

#include "page_check.h"
#include "page_scripts.h"
#include "record_members.h"

namespace quorvane {

Json FrameSurvey::survey_page() {
  return library_.eval_reading({js::number_text, js::panel_tabs, js::page_survey}, js::page_check_script)
      .record();
}

std::vector<std::string> FrameSurvey::missing_page_items(const std::string& frame_url) {
  PageCheckInput in;
  in.devtools = Json::object();  // it answers: the frame is attached
  in.frame_url = frame_url;
  // Without an address no script is run and the survey stays unset for page_check.
  if (!in.frame_url.empty()) in.survey = survey_page();
  in.clock_mode = "worker";  // not asked here: it never stops a bet
  return page_check(in, library_.page_map()).missing();
}

Json FrameSurvey::discover_selectors() {
  const std::string script =
      library_.reading_text({js::number_text, js::panel_tabs, js::page_survey}, js::survey_script);
  Json frames = Json::array();
  // The main frame is read outside the try block, so a lost connection here reaches the caller;
  // later failures become entries in the list.
  frames.push_back(Json{{"where", "main"}, {"data", session_.run(script).record()}});

  try {
    Json reply = session_.call("Page.getFrameTree");
    if (!reply.contains("result") || !reply["result"].is_object() || !reply["result"].contains("frameTree")) {
      const DevtoolsReply read = DevtoolsReply::read(reply);
      if (read.error() && read.error()->kind == DevtoolsError::Kind::protocol)
        throw std::runtime_error(read.error()->text());
      throw std::runtime_error("Page.getFrameTree: no frameTree in reply");
    }
    std::vector<Json> list;
    // The stack holds pointers into reply, which must stay unchanged during the walk. Children are
    // pushed in reverse to keep the tree's order: a root with children A and B, where A holds A1,
    // is listed as root, A, A1, B.
    std::vector<const Json*> stack = {&reply["result"]["frameTree"]};
    while (!stack.empty()) {
      const Json* node = stack.back();
      stack.pop_back();
      list.push_back(node->is_object() && node->contains("frame") ? (*node)["frame"] : Json::object());
      if (node->is_object() && node->contains("childFrames") && (*node)["childFrames"].is_array()) {
        const Json& kids = (*node)["childFrames"];
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(&*it);
      }
    }

    // Entry 0 is the root frame, which has been read already.
    for (size_t i = 1; i < list.size(); ++i) {
      const Json& frame = list[i];
      if (!frame.is_object() || !frame.contains("id")) continue;
      const std::string url = record::text(frame, "url");
      const std::string where = url.empty() ? "?" : url;
      try {
        // An isolated world sees the frame's DOM but has its own JavaScript globals. The spelling
        // grantUniveralAccess is the protocol's own and must be kept.
        Json world = session_.call(
            "Page.createIsolatedWorld",
            Json{{"frameId", frame["id"]}, {"worldName", "quorvane"}, {"grantUniveralAccess", true}});
        Json ctx;
        if (world.contains("result") && world["result"].is_object())
          ctx = world["result"].value("executionContextId", Json());
        // A frame that gave no usable context is left out, without an entry.
        if (!ctx.is_number_integer() || ctx.get<long long>() == 0) continue;
        Json value = session_.call("Runtime.evaluate",
                                   Json{{"expression", script}, {"contextId", ctx}, {"returnByValue", true}});
        frames.push_back(Json{{"where", where}, {"data", DevtoolsReply::read(value).record()}});
      } catch (const std::exception& e) {
        // Caught for each frame, so that one failing frame does not end the survey of the others.
        frames.push_back(Json{{"where", where}, {"data", Json{{"err", e.what()}}}});
      }
    }
  } catch (const std::exception& e) {
    frames.push_back(Json{{"where", "<frames err>"}, {"data", Json{{"err", e.what()}}}});
  }
  return Json{{"frames", frames}};
}

}  // namespace quorvane
