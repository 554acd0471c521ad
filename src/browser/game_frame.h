// The game frame's life: which DevTools target the session attaches to (the game's own frame,
// or the house page as a fallback), what became of the attached frame (alive, gone with its
// page, crashed), and following the game to its new frame or reloading the house page for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "devtools_session.h"
#include "plain_text.h"
#include "run_events.h"

namespace quorvane {

class GameFrame {
 public:
  // `session` outlives the frame; `house_cfg` is the house's entry.
  GameFrame(DevtoolsSession& session, std::string house_url, Json house_cfg);

  // Where the game awaited or found is reported.
  void set_events(RunEventSinkPtr events) { events_ = std::move(events); }
  // Called after each new attach (the page library checks the page's clock again).
  void set_on_attach(std::function<void()> on_attach) { on_attach_ = std::move(on_attach); }

  // Attaches the session to the game's frame, or to the house page as a fallback; true when
  // attached to either.
  bool connect_target();
  // Called before each crash's page work. While the attached target is not the game's own
  // frame (nothing attached, or the house page taken as a fallback), looks for the game frame
  // once and attaches to it when it is there; otherwise reports the game awaited (GameAwaited).
  // True when attached to the game frame.
  bool ensure_game_frame();
  // The same without the report and the check for a dead frame.
  bool follow_game_frame();
  void reattach_later();
  // Reloads the house's page and attaches to the game frame again once it is back, waiting up
  // to 20 s.
  bool reload_game();
  // Waits up to `seconds` for the game's frame to be listed and attaches to it, quietly,
  // looking twice a second; `stop` ends the wait early. True when attached to the game frame.
  bool wait_for_game_frame(double seconds, const std::function<bool()>& stop);

  // Whether the attached target is the game's own frame.
  bool on_game_frame() const { return session_.attached() && on_game_frame_; }
  uint64_t frame_generation() const { return frame_generation_; }
  // Reads the attached document's load time; a document other than the one last read (the game
  // reloaded itself in place, keeping its target, and the page scripts went with the old one)
  // counts as a new game frame. False when the frame did not answer.
  bool note_document();
  const std::string& attached_url() const { return attached_url_; }

  // Every target the browser lists on the DevTools port; empty when it does not answer.
  static Json list_targets();

 private:
  DevtoolsSession& session_;
  std::string house_url_;
  Json house_cfg_;
  RunEventSinkPtr events_;
  std::function<void()> on_attach_;
  bool on_game_frame_ = false;
  std::string attached_id_;  // the DevTools id of the attached target
  std::string attached_url_;
  std::string game_frame_id_;  // the DevTools id of the game's frame last attached to
  // Game frames attached so far: a new one each time the frame's id changes or its document is
  // loaded anew.
  uint64_t frame_generation_ = 0;
  std::optional<double> document_origin_;  // the attached document's performance.timeOrigin
  // When the house page was last reloaded for a crashed game.
  std::optional<std::chrono::steady_clock::time_point> game_reloaded_at_;
  bool told_crashed_again_ = false;  // the line for a crash too soon after a reload is out

  // The target to attach to: the game's own frame (`game_frame` true, reported as GameAttached),
  // else the house page that wraps it; null when neither is listed.
  const Json* choose_target(const Json& targets, bool& game_frame);
  // The click that lets the game start its sound, as a user's first click would.
  void send_gesture();
  // Closes the connection and forgets the game frame until the next attach.
  void detach();
  // Whether the game's frame is still in the page but shows no address (its renderer died
  // while another target was attached), twice a moment apart.
  bool game_frame_dead();
  // What became of the attached game frame.
  enum class FrameFate { alive, navigated, crashed };
  // The renderer is gone when the DevTools said so or the frame answers nothing while still
  // listed (also after it failed to answer: a frame leaving with its page is slow to answer
  // on a busy machine). A frame whose target left the list went with its page (the house page reloaded or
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
