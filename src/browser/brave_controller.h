// The operator's only link to the browser: finds or launches Brave with remote debugging,
// attaches to the game frame and evaluates page scripts in it. One thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brave_profile.h"
#include "cdp_connection.h"
#include "game_page.h"
#include "page_map.h"
#include "plain_text.h"
#include "run_events.h"
#include "run_listeners.h"

namespace quorvane {

class BraveController : public GamePage {
 public:
  // The values written into a page script: placeholder ("__PANEL__") and its text.
  using ScriptValues = std::vector<std::pair<std::string, std::string>>;

  // `brave_path`: the executable to launch (see brave_path_from in config.h).
  BraveController(std::string house_url, Json house_cfg = Json::object(), std::string brave_path = "");

  // Finds Brave answering on the DevTools port, or launches it with the port on the house's
  // page. When a Brave started without the port holds the profile, asks `consent` (see
  // set_restart_consent) whether to quit it first; without a consent it launches as if the
  // profile were free.
  bool ensure_brave();
  // The profile folder given in the configuration (passed to the launch as --user-data-dir);
  // empty: Brave's own folder for the system, which the launch does not name.
  void set_user_data_dir(std::string configured) { user_data_dir_ = std::move(configured); }
  void set_restart_consent(BraveRestartConsent consent) { restart_consent_ = std::move(consent); }
  bool connect_target();
  // Called before each crash's page work. While the attached target is not the game's own
  // frame (nothing attached, or the house page taken as a fallback), looks for the game frame
  // once and attaches to it when it is there; otherwise reports the game awaited (GameAwaited).
  // True when attached to the game frame.
  bool ensure_game_frame() override;
  uint64_t frame_generation() const override { return frame_generation_; }
  bool follow_game_frame() override;
  void reattach_later() override;
  // Whether the attached target is the game's own frame.
  bool on_game_frame() const { return ws_ != nullptr && on_game_frame_; }
  // Raises "CDP não conectado", "CDP call failed after reconnect attempt: {e}", the
  // ws-error failure itself, or any other failure unchanged.
  Json cdp_call(const std::string& method, const Json& params = Json::object(),
                const std::optional<std::string>& session_id = std::nullopt);
  Json eval_js(const std::string& expr, const std::optional<std::string>& session_id = std::nullopt);
  static Json extract_result(const Json& cdp_response);
  // Every target the browser lists on the DevTools port: pages, frames and workers alike.
  Json list_targets();

  // Bet panels. The game page's typed results are read (page_results.h) from the scripts'
  // records, which the *_record calls return as the page sent them (for checks of the scripts
  // themselves).
  PanelProgramming set_panel(int panel_idx, double stake, double target, int jitter_min_ms,
                             int jitter_max_ms) override;
  Json set_panel_record(int panel_idx, double stake, double target, int jitter_min_ms, int jitter_max_ms);
  Json set_panel_via_cdp(int panel_idx, double stake, double target, int jitter_min_ms, int jitter_max_ms);
  Json cdp_type_value(int panel_idx, const std::string& kind, const std::string& value);
  // Text of the panel script with its values written in (stake and target with two
  // decimals, the index and jitter bounds as integers).
  static std::string panel_script_text(int panel_idx, double stake, double target, int jitter_min_ms,
                                       int jitter_max_ms);
  // Replaces the uniform source on [0, 1) that draws the fallback's click delay.
  void set_uniform_source(std::function<double()> source) { uniform_ = std::move(source); }

  // Cashout watcher.
  CashoutArming arm_cashout(int panel_idx, double target, double stake) override;
  Json arm_cashout_record(int panel_idx, double target, double stake);
  // Both watchers in one evaluation.
  std::vector<CashoutArming> arm_cashouts(const std::vector<CashoutArm>& arms) override;
  std::vector<Json> arm_cashouts_records(const std::vector<CashoutArm>& arms);
  CashoutPeek peek_cashout_state(int panel_idx) override;
  Json peek_cashout_record(int panel_idx);
  // Calls off the panel's bet click while it is still scheduled; the record is {ok, state}.
  BetCancel cancel_bet_click(int panel_idx) override;
  Json cancel_bet_click_record(int panel_idx);
  QueuedBetCancel cancel_queued_bet(int panel_idx) override;
  Json cancel_queued_bet_record(int panel_idx);
  // The text of the house's "balance_selector" element in the game; none when the house
  // has no selector or the element is missing.
  std::optional<std::string> read_balance() override;
  // The values of the game's ".payouts-block", newest first; none when it is not there.
  std::optional<std::vector<double>> read_recent_crashes() override;
  // The result record, or null.
  Json check_armed(int panel_idx);
  // Reloads the house's page (its tab, whose address begins with the house address) and attaches
  // to the game frame again once it is back, waiting up to 20 s.
  bool reload_game() override;

  // Frame survey.
  Json discover_aviator_selectors();

  // The selectors the page scripts look the game up by (see page_map.h). The constructor takes
  // them from the house's entry; a map with the files each selector came from replaces them.
  void set_page_map(PageMap map);
  const PageMap& page_map() const { return page_map_; }
  // What the attached frame shows of each selector of the page map, read without touching
  // the page (page_survey.js: __qvoSurveyPage): {url, host, items, panels, balance, recent}, or
  // a failure record.
  Json survey_page();
  // Whether the DevTools endpoint answers: its /json/version record, or null.
  static Json devtools_version();
  // The items betting needs that the attached game frame does not show now (page_check.h's
  // names, "painel 1 · botão de aposta"); empty when everything is there. For a running
  // operator that found its panels missing: says what went missing without touching the page.
  std::vector<std::string> missing_page_items() override;
  // The timers the page lets the scripts keep: "worker", "page", or empty when it did not answer.
  std::string page_clock_mode();
  // The attached target's address (empty when detached).
  const std::string& attached_url() const { return attached_url_; }
  // Waits up to `seconds` for the game's frame to be listed and attaches to it, quietly,
  // looking twice a second; `stop` ends the wait early. True when attached to the game frame.
  bool wait_for_game_frame(double seconds, const std::function<bool()>& stop = nullptr);

  const std::string& house_url() const { return house_url_; }
  const Json& house_cfg() const { return house_cfg_; }
  long long next_id() const { return next_id_; }
  bool attached() const { return ws_ != nullptr; }
  // Process id of the browser that ensure_brave started, or 0 when it started none.
  int launched_pid() const { return launched_pid_; }

  // Called after the DevTools connection was lost and made again, with what broke it.
  // Observe only (a rehearsal): nothing is typed or clicked in the game. No gesture on
  // attach, and every call that would act on the page throws instead.
  void set_observe_only(bool on) { observe_only_ = on; }

  void set_reconnect_listener(std::function<void(const std::string& why)> listener) {
    reconnect_listener_ = std::move(listener);
  }
  // Where the game awaited or found and the page's background clock are reported; by default
  // the console printer and the process's listeners.
  void set_events(RunEventSinkPtr events) { events_ = std::move(events); }

 private:
  std::function<void(const std::string&)> reconnect_listener_;
  RunEventSinkPtr events_ = console_and_listeners();
  std::string house_url_;
  Json house_cfg_;
  std::string brave_path_;
  std::string user_data_dir_;
  BraveRestartConsent restart_consent_;
  std::unique_ptr<CdpConnection> ws_;
  long long next_id_ = 1;
  int launched_pid_ = 0;
  // After the browser never answered on the DevTools port: who holds the port, or what was
  // started and where its path is set.
  void print_no_cdp_hint() const;
  std::function<double()> uniform_;
  bool on_game_frame_ = false;
  PageMap page_map_;
  std::string library_text_;  // the page library for page_map_ (see eval_acting)
  std::string library_key_;
  // The page map and the bet button's words, as script lines.
  std::string map_piece() const;
  // A read-only script with the page map and the pieces it uses in front of it.
  std::string with_map(std::initializer_list<std::string_view> pieces, std::string_view script) const;
  bool observe_only_ = false;
  std::string attached_id_;  // the DevTools id of the attached target
  std::string attached_url_;
  std::string game_frame_id_;  // the DevTools id of the game's frame last attached to
  // Game frames attached so far: a new one each time the frame's id changes, and each time the
  // frame attached to shows a document loaded anew (the game reloads itself in place, keeping
  // its id, and the page scripts' watchers are gone with the old document).
  uint64_t frame_generation_ = 0;
  std::optional<double> document_origin_;  // the attached document's performance.timeOrigin
  // Reads the attached document's load time; a document other than the one last read counts as a
  // new game frame. Returns false when the frame did not answer.
  bool note_document();
  // When the house page was last reloaded for a crashed game.
  std::optional<std::chrono::steady_clock::time_point> game_reloaded_at_;
  bool told_crashed_again_ = false;  // the line for a crash too soon after a reload is out
  // Whether the game's frame is still in the page but shows no address (its renderer died
  // while another target was attached), twice a moment apart.
  bool game_frame_dead();
  // Whether the page's timer mode has been checked since the last attach.
  bool pace_checked_ = false;
  std::string token_prefix_;
  long long next_token_ = 1;

  // Evaluates the acting script `name` with its placeholder values, wrapped so that, sent twice
  // (a re-send after a reconnect), it acts only once: the second run returns the first run's
  // record. The scripts and the pieces they share are installed on the page once per load; a
  // call sends only the name and values, and is sent again with the library when the page
  // answers that it lacks it.
  Json eval_acting(const char* name, const ScriptValues& values);
  // The same for several acting scripts run one after another in one evaluation, under one
  // token; the page answers with the array of their records (a script that threw has a
  // failure record, and the ones after it still run).
  Json eval_acting_all(const std::vector<std::pair<const char*, ScriptValues>>& calls);
  Json eval_acting_body(const std::string& body);
  // Once per attach, before the first script that keeps time: finds out whether the page lets
  // the scripts' timers run in a worker, and warns when it does not.
  void check_pace();

  // Before a launch: when a Brave without the port holds the profile, asks the user and quits
  // it. False when the profile stays taken (the user said no, or Brave did not close).
  bool free_profile_for_launch();

  // Throws when observing only: `what` would have acted on the game.
  void refuse_when_observing(const std::string& what) const;
  // Closes the WebSocket (ignoring any failure) and leaves the controller detached.
  void drop_connection() noexcept;
  // What became of the attached game frame.
  enum class FrameFate { alive, navigated, crashed };
  // The renderer is gone when the DevTools said so or the frame answers nothing while still
  // listed. A frame whose target left the list went with its page (the house page reloaded or
  // navigated): nothing crashed.
  FrameFate game_frame_fate();
  // While attached to the game's frame: follows what became of it (a new frame after a
  // navigation, a reload after a renderer crash) and tells whether the game is at hand. None
  // while not attached to it.
  std::optional<bool> follow_attached_game();
  // The game frame went with its page: attaches to the new one as soon as it appears.
  bool follow_navigated_game();
  // Detaches from the crashed game and reloads the house page (at most once a minute), so a
  // new game frame comes up with the user's session.
  void recover_crashed_game();
  // Sends Page.reload to the house page the game lives in (the user's session stays).
  enum class HouseReload { sent, failed, no_page };
  HouseReload reload_house_page(std::string& failure);
};

}  // namespace quorvane
