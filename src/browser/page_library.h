// The page library: which page scripts the game frame gets and how they are called. Every script
// in js/ named *_script.js is one function of one argument object, called one way: the function
// applied to its arguments, sent as JSON (nothing a caller sends can change what the script is).
// The acting scripts and the pieces they share are installed on the page once per load and each
// call runs under a token of its own, so that a call sent twice acts once; the read-only scripts
// go with the page map and the pieces they use in front of them. The record each script returns
// is described beside its reader in page_results.cpp.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devtools_session.h"
#include "page_map.h"
#include "plain_text.h"
#include "run_events.h"

namespace quorvane {

// The call of a page script (a function of one argument object) on `args`.
std::string script_call(std::string_view script, const Json& args);
// `v` at `decimals` decimals as a script argument: the number the same digits written in the
// script's text would give.
Json decimal_arg(double v, int decimals);

class PageLibrary {
 public:
  // `session` outlives the library.
  explicit PageLibrary(DevtoolsSession& session);

  // Where the page's background clock is reported.
  void set_events(RunEventSinkPtr events) { events_ = std::move(events); }
  // The selectors the scripts look the game up by; the library's text follows them.
  void set_page_map(PageMap map);
  const PageMap& page_map() const { return page_map_; }
  // A new target was attached: its clock is checked again before the next script that keeps time.
  void attached() { pace_checked_ = false; }

  // Evaluates the acting script `name` with its argument object, wrapped so that, sent twice
  // (a re-send after a reconnect), it acts only once: the second run returns the first run's
  // record. The scripts and the pieces they share are installed on the page once per load; a
  // call sends only the name and arguments, and is sent again with the library when the page
  // answers that it lacks it.
  DevtoolsReply eval_acting(const char* name, const Json& args);
  // The same for several acting scripts run one after another in one evaluation, under one
  // token; the page answers with the array of their records (a script that threw has a
  // failure record, and the ones after it still run).
  DevtoolsReply eval_acting_all(const std::vector<std::pair<const char*, Json>>& calls);
  // Evaluates a read-only script on `args`, with the page map and `pieces` in front of it.
  DevtoolsReply eval_reading(std::initializer_list<std::string_view> pieces, std::string_view script,
                             const Json& args = Json::object());
  // The text eval_reading sends.
  std::string reading_text(std::initializer_list<std::string_view> pieces, std::string_view script,
                           const Json& args = Json::object()) const;

  // Once per attach, before the first script that keeps time: finds out whether the page lets
  // the scripts' timers run in a worker, and warns when it does not.
  void check_pace();
  // The timers the page lets the scripts keep: "worker", "page", or empty when it did not answer.
  std::string page_clock_mode();

  // Text of the panel script called on its arguments, for the default page map.
  static std::string panel_script_text(int panel_idx, double stake, double target, int jitter_min_ms,
                                       int jitter_max_ms);
  // The panel script's arguments: stake and target at two decimals, the index and jitter bounds.
  static Json panel_args(int panel_idx, double stake, double target, int jitter_min_ms, int jitter_max_ms);

 private:
  DevtoolsSession& session_;
  RunEventSinkPtr events_;
  PageMap page_map_;
  std::string library_text_;  // the pieces and acting scripts for page_map_ (see eval_acting)
  std::string library_key_;
  bool pace_checked_ = false;  // whether the page's timer mode has been checked since the last attach
  std::string token_prefix_;
  long long next_token_ = 1;

  // The page map and the bet button's words, as script lines.
  std::string map_piece() const;
  DevtoolsReply eval_acting_body(const std::string& body);
};

}  // namespace quorvane
