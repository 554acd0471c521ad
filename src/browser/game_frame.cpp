/*
 * Keeps the DevTools session on the game's own frame while the browser reloads, navigates or loses
 * it. connect_target lists the targets, picks one and attaches the session; the ensure and follow
 * methods first settle the fate of the frame already attached, then search for a new one. A frame
 * that moved is followed, and a crashed one leads to a reload of the house page, limited in
 * frequency. The id of the last game frame outlives a detachment, and the frame generation rises
 * when another frame or a new document takes its place.
 */
#include "game_frame.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "console_log.h"
#include "devtools_targets.h"
#include "record_members.h"
#include "settings.h"
#include "utf8_head.h"

namespace quorvane {

namespace {

constexpr double TARGET_LIST_TIMEOUT_S = 3.0;
constexpr double WS_TIMEOUT_S = DevtoolsSession::REPLY_TIMEOUT_S;
// A crashed game makes the house page reload at most this often.
constexpr auto GAME_RELOAD_MIN_INTERVAL = std::chrono::seconds(60);
// How long the game frame of a page that reloaded or navigated may take to come back.
constexpr auto NAVIGATED_FRAME_WAIT = std::chrono::seconds(3);

const auto text_member = record::text;

}  // namespace

GameFrame::GameFrame(DevtoolsSession& session, std::string house_url, Json house_cfg)
    : session_(session), house_url_(std::move(house_url)), house_cfg_(std::move(house_cfg)) {}

// Leaves game_frame_id_ alone: game_frame_dead looks for that id later, and connect_target uses it
// to tell a returning frame from a new one.
void GameFrame::detach() {
  session_.drop();
  on_game_frame_ = false;
}

// Every target is tested as a game frame before the fallback pass starts, so a wrapper page listed
// first does not win over the game. The returned pointer refers into targets, which the caller
// must keep alive; it is null when nothing matches.
const Json* GameFrame::choose_target(const Json& targets, bool& game_frame) {
  game_frame = false;
  for (const auto& t : targets) {
    const std::string url = text_member(t, "url");
    if (is_game_url(url)) {
      events_->on_event(GameAttached{utf8_head(url, 60)});
      game_frame = true;
      return &t;
    }
  }
  const std::string wrapper_match = text_member(house_cfg_, "wrapper_url_match");
  for (const auto& t : targets) {
    const std::string lower = to_lower(text_member(t, "url"));
    // The address is lower-cased but the configured text is not, so wrapper_url_match has to be
    // written in lower case to match.
    if ((!wrapper_match.empty() && lower.find(wrapper_match) != std::string::npos) ||
        lower.find("aviator") != std::string::npos) {
      console_print("  alvo (fallback wrapper): " + utf8_head(lower, 60));
      return &t;
    }
  }
  return nullptr;
}

bool GameFrame::connect_target() {
  Json targets;
  try {
    targets = get_devtools_json(devtools_base_url() + "/json", TARGET_LIST_TIMEOUT_S);
  } catch (const std::exception& e) {
    console_print("  ERRO listando tabs: " + std::string(e.what()));
    return false;
  }
  if (!targets.is_array()) targets = Json::array();

  bool game_frame = false;
  const Json* chosen = choose_target(targets, game_frame);
  if (!chosen) {
    console_print("  Aviator não encontrado. Abra " + house_url_ + " no Brave e clique JOGAR.");
    return false;
  }

  try {
    const std::string ws_url = text_member(*chosen, "webSocketDebuggerUrl");
    if (ws_url.empty()) throw std::runtime_error("target has no webSocketDebuggerUrl");
    // The new connection is opened before attach closes the old one. If opening throws, the
    // earlier connection and the recorded ids stay as they were.
    session_.attach(CdpConnection::open(ws_url, CDP_WS_ORIGIN, WS_TIMEOUT_S));
    on_game_frame_ = game_frame;
    attached_id_ = text_member(*chosen, "id");
    attached_url_ = text_member(*chosen, "url");
    if (game_frame) {
      // Attaching again to the same frame id keeps the generation; going from frame A to frame B
      // raises it by one.
      if (attached_id_ != game_frame_id_) ++frame_generation_;
      game_frame_id_ = attached_id_;
    }
    // Cleared so that the first load time read on this attachment is recorded and not taken for a
    // change of document.
    document_origin_.reset();
    if (on_attach_) on_attach_();
  } catch (const std::exception& e) {
    console_print("  ERRO conectando CDP: " + std::string(e.what()));
    return false;
  }
  std::string title = text_member(*chosen, "title");
  console_print("  CDP conectado: " + (title.empty() ? std::string("<iframe>") : title));

  try {
    // Sent with request_once, because the retry in call could start another attachment from within
    // this one. An exception ends the loop and is ignored, and the attachment still counts as
    // made.
    for (const char* domain : {"Runtime.enable", "Page.enable", "Inspector.enable"})
      session_.request_once(domain);
  } catch (const std::exception&) {
  }
  // The gesture goes to the game only (on the house page (400,300) may be any of its buttons),
  // and never in a rehearsal.
  if (game_frame && !session_.observe_only()) send_gesture();
  return true;
}

// Sends a press and its release at the same point, which together make one click. request_once
// does not apply the observe-only test that call has, so the caller must rule out a rehearsal
// first. A failure is just printed, as the attachment does not depend on the click.
void GameFrame::send_gesture() {
  try {
    Json press = {{"type", "mousePressed"}, {"button", "left"}, {"x", 400}, {"y", 300}, {"clickCount", 1}};
    session_.request_once("Input.dispatchMouseEvent", press);
    Json release = press;
    release["type"] = "mouseReleased";
    session_.request_once("Input.dispatchMouseEvent", release);
    console_print("  auto-gesture enviado (libera AudioContext da Spribe)");
  } catch (const std::exception& e) {
    console_print("  warn: auto-gesture falhou: " + std::string(e.what()));
  }
}

// Needs an attached session, since the connection is used without a null test. A seen crash event
// decides at once; an id gone from a non-empty list means navigated; an answer from the page means
// alive. A frame that is still listed but silent is taken as crashed.
GameFrame::FrameFate GameFrame::game_frame_fate() {
  if (session_.connection()->target_crashed()) return FrameFate::crashed;
  const Json targets = list_targets();
  // An empty list may be a failed fetch, so it is not taken as proof that the frame has gone.
  if (!targets.empty() && std::none_of(targets.begin(), targets.end(),
                                       [&](const Json& t) { return text_member(t, "id") == attached_id_; }))
    return FrameFate::navigated;
  if (note_document()) return FrameFate::alive;
  // The list is read again because the frame may have left while the evaluation was waiting for
  // its reply.
  const Json after = list_targets();
  if (!after.empty() && std::none_of(after.begin(), after.end(),
                                     [&](const Json& t) { return text_member(t, "id") == attached_id_; }))
    return FrameFate::navigated;
  return FrameFate::crashed;
}

// Returns whether the page answered, not whether its document changed. performance.timeOrigin is
// fixed for the life of a document, so a different number under the same frame id means a reload:
// 1000.5 followed by 1000.5 changes nothing, while 2000.25 raises the generation by one.
bool GameFrame::note_document() {
  Json reply;
  try {
    reply = session_.request_once("Runtime.evaluate",
                                  Json{{"expression", "performance.timeOrigin"}, {"returnByValue", true}});
  } catch (const std::exception&) {
    return false;
  }
  const Json* value = &reply;
  for (const char* key : {"result", "result", "value"}) {
    if (!value->is_object() || !value->contains(key)) return true;  // answered, without a load time
    value = &(*value)[key];
  }
  if (!value->is_number() || !on_game_frame()) return true;
  const double origin = value->get<double>();
  if (document_origin_ && *document_origin_ != origin) {
    ++frame_generation_;
    if (on_attach_) on_attach_();  // the new document's clock is checked again
  }
  document_origin_ = origin;
  return true;
}

// Looks at least once, then about every 100 ms until the wait has run out. The first game address
// found settles the result, even when connecting to it fails.
bool GameFrame::follow_navigated_game() {
  detach();
  console_print("  a página da casa recarregou ou navegou → conectando ao novo frame do jogo");
  // The new frame's target comes up a moment after the old one left.
  const auto until = std::chrono::steady_clock::now() + NAVIGATED_FRAME_WAIT;
  while (true) {
    for (const auto& t : list_targets())
      if (is_game_url(text_member(t, "url"))) return connect_target() && on_game_frame();
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  console_print(
      "  aguardando o jogo: nenhum iframe do Aviator aberto ainda (faça login e abra o jogo no Brave)");
  return false;
}

void GameFrame::recover_crashed_game() {
  detach();
  const auto now = std::chrono::steady_clock::now();
  // After a reload at 0 s, a crash at 30 s prints the waiting line once and does nothing more; one
  // at 61 s reloads again.
  if (game_reloaded_at_ && now - *game_reloaded_at_ < GAME_RELOAD_MIN_INTERVAL) {
    if (!told_crashed_again_)
      console_print(
          "  jogo caiu de novo (renderer) → aguardando; a página já foi recarregada há menos de 1 min");
    told_crashed_again_ = true;
    return;
  }
  told_crashed_again_ = false;
  std::string failure;
  switch (reload_house_page(failure)) {
    case HouseReload::sent:
      game_reloaded_at_ = now;
      console_print("  jogo caiu (renderer) → recarregando a página da casa (sessão mantida)");
      break;
    case HouseReload::failed:
      // A failed attempt also starts the interval, so a house page that cannot be reached is not
      // tried on every call. When no page is found the interval is not started, and the next call
      // may look again at once.
      game_reloaded_at_ = now;
      console_print("  jogo caiu (renderer); falha recarregando a página da casa: " + failure);
      break;
    case HouseReload::no_page:
      console_print("  jogo caiu (renderer); página da casa não encontrada para recarregar");
      break;
  }
}

GameFrame::HouseReload GameFrame::reload_house_page(std::string& failure) {
  const std::string wrapper_match = text_member(house_cfg_, "wrapper_url_match");
  // Drops the query, so a configured address ending in /game?tab=1 also matches a page at
  // /game?tab=2. Without a question mark the whole address is kept.
  const std::string base = house_url_.substr(0, house_url_.find('?'));
  for (const auto& t : list_targets()) {
    const std::string url = text_member(t, "url");
    const std::string lower = to_lower(url);
    // The type test keeps a frame inside the page from being reloaded in place of the page itself.
    const bool house_page = text_member(t, "type") == "page" &&
                            ((!wrapper_match.empty() && lower.find(wrapper_match) != std::string::npos) ||
                             (!base.empty() && url.rfind(base, 0) == 0));
    if (!house_page) continue;
    try {
      // Uses a connection of its own, so the session's attachment does not change. The first
      // matching page decides the outcome, and later matches are not tried.
      auto page = CdpConnection::open(text_member(t, "webSocketDebuggerUrl"), CDP_WS_ORIGIN, WS_TIMEOUT_S);
      page->request(session_.take_id(), "Page.reload", Json::object(), std::nullopt, WS_TIMEOUT_S);
      page->close();
      return HouseReload::sent;
    } catch (const std::exception& e) {
      failure = e.what();
      return HouseReload::failed;
    }
  }
  return HouseReload::no_page;
}

void GameFrame::reattach_later() { detach(); }

// An empty result means the session is not on the game frame and the caller should search. True
// means it is on a working frame; false means the loss was dealt with in this call, and the caller
// stops there.
std::optional<bool> GameFrame::follow_attached_game() {
  if (!on_game_frame()) return std::nullopt;
  switch (game_frame_fate()) {
    case FrameFate::alive:
      return true;
    case FrameFate::navigated:
      return follow_navigated_game();
    case FrameFate::crashed:
      recover_crashed_game();
      return false;
  }
  return false;
}

bool GameFrame::ensure_game_frame() {
  if (const auto at_hand = follow_attached_game()) return *at_hand;
  Json targets = list_targets();
  for (const auto& t : targets) {
    // connect_target reads the list afresh and may settle for the wrapper page if the frame has
    // left meanwhile, so its success alone is not enough.
    if (is_game_url(text_member(t, "url"))) return connect_target() && on_game_frame();
  }
  // The game's renderer may have died while the connection was elsewhere (a request timed out
  // and the connection fell back to the house page): its frame is still there, blank.
  if (game_frame_dead()) {
    recover_crashed_game();
    return false;
  }
  events_->on_event(GameAwaited{});
  return false;
}

// Differs from ensure_game_frame when no game address is listed: it makes no check for a dead
// frame, with its pause of one second, and sends no waiting event.
bool GameFrame::follow_game_frame() {
  if (const auto at_hand = follow_attached_game()) return *at_hand;
  for (const auto& t : list_targets())
    if (is_game_url(text_member(t, "url"))) return connect_target() && on_game_frame();
  return false;
}

// Needs the last game frame to be listed without an address in two looks one second apart. With no
// known frame id, the answer is false.
bool GameFrame::game_frame_dead() {
  if (game_frame_id_.empty()) return false;
  auto blank = [this] {
    for (const auto& t : list_targets())
      if (text_member(t, "id") == game_frame_id_) return text_member(t, "url").empty();
    return false;  // gone from the page: closed or navigated away by the user, not crashed
  };
  if (!blank()) return false;
  // A frame being loaded again has no address for a moment: a dead one keeps none.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return blank();
}

// Tries at least once, even with seconds at 0. stop is asked after a failed round and may be
// empty.
bool GameFrame::wait_for_game_frame(double seconds, const std::function<bool()>& stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (on_game_frame()) return true;
    for (const auto& t : list_targets()) {
      if (!is_game_url(text_member(t, "url"))) continue;
      if (connect_target() && on_game_frame()) return true;
      // One attempt per round is enough, since connect_target makes its own choice from the whole
      // list.
      break;
    }
    if (std::chrono::steady_clock::now() >= until || (stop && stop())) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// Detaches after the reload was sent, so a failure to send keeps the present attachment. It
// neither checks nor starts the interval that recover_crashed_game keeps.
bool GameFrame::reload_game() {
  std::string failure;
  if (reload_house_page(failure) != HouseReload::sent) return false;
  detach();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // Pausing before the first look gives the old frame time to leave the list, so that it is less
    // likely to be taken for the new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool game = false;
    for (const auto& t : list_targets()) game = game || is_game_url(text_member(t, "url"));
    if (game && connect_target() && on_game_frame_) return true;
  }
  return false;
}

// A failed fetch becomes an empty list, so the polling loops simply try again.
Json GameFrame::list_targets() {
  try {
    return fetch_devtools_targets(TARGET_LIST_TIMEOUT_S);
  } catch (const std::exception&) {
    return Json::array();
  }
}

}  // namespace quorvane
