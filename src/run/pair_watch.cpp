#include "pair_watch.h"

#include <exception>
#include <string>
#include <vector>

#include "console_log.h"
#include "number_text.h"

namespace quorvane {

void keep_pair_watched(RunContext& ctx, bool between_crashes) {
  if (ctx.rehearsal || !ctx.page) return;
  PlacedPair pair;
  int64_t id = 0;
  uint64_t watched_in[2] = {0, 0};
  bool unwatched[2] = {false, false}, seen_flying[2] = {false, false};
  {
    auto run = ctx.run.lock();
    if (run->placing || !run->engine || !run->engine->bet_pending || !run->engine->pending_pair) return;
    pair = *run->engine->pending_pair;
    id = run->pending.id;
    for (int i : {0, 1}) {
      watched_in[i] = run->pending.watched_in[i];
      unwatched[i] = run->pending.unwatched[i];
      seen_flying[i] = run->pending.taken_unwatched[i];
    }
  }
  try {
    GamePage& page = *ctx.page;
    if (between_crashes && !page.follow_game_frame()) return;
    const uint64_t now = page.frame_generation();
    const bool placed[2] = {pair.p0_placed, pair.p1_placed};
    bool need[2];
    for (int i : {0, 1}) need[i] = placed[i] && !unwatched[i] && watched_in[i] != now;
    if (!need[0] && !need[1]) return;
    const double target[2] = {pair.t1, pair.t2}, stake[2] = {pair.s1, pair.s2};
    bool shown[2] = {false, false}, in_flight[2] = {false, false};
    std::vector<CashoutArm> arms;
    for (int i : {0, 1}) {
      if (!need[i]) continue;
      const CashoutPeek peek = page.peek_cashout_state(i);
      shown[i] = peek.button == ButtonState::queued || peek.button == ButtonState::cashout;
      in_flight[i] = peek.button == ButtonState::cashout;
      if (shown[i]) arms.push_back({i, target[i], stake[i], true});
    }
    std::vector<CashoutArming> recs;
    if (!arms.empty()) recs = page.arm_cashouts(arms);
    bool armed[2] = {false, false};
    for (size_t k = 0; k < arms.size() && k < recs.size(); ++k) armed[arms[k].panel_idx] = recs[k].armed;
    // Between crashes a frame loaded anew may not show its bets yet (it draws its first state
    // before the game's): a bet not shown, or not armed, is looked for again at the next look.
    // At the crash it is over: that bet was watched by nobody.
    bool gave_up[2] = {false, false};
    for (int i : {0, 1}) gave_up[i] = need[i] && !armed[i] && !between_crashes;
    // A bet seen flying that nobody watches is the house's: it cannot have been cashed out.
    for (int i : {0, 1}) seen_flying[i] = seen_flying[i] || (in_flight[i] && !armed[i]);
    {
      auto run = ctx.run.lock();
      // The pair may have been settled or replaced meanwhile (the lock was let go).
      if (!run->engine || !run->engine->bet_pending || run->pending.id != id) return;
      for (int i : {0, 1}) {
        if (armed[i]) run->pending.watched_in[i] = now;
        run->pending.taken_unwatched[i] = seen_flying[i] && !armed[i];
        if (gave_up[i]) run->pending.unwatched[i] = true;
      }
    }
    std::string rearmed;
    for (int i : {0, 1})
      if (armed[i])
        rearmed += (rearmed.empty() ? "" : " | ") + std::string("P") + std::to_string(i) + "@" +
                   plain_double(target[i]) + "×";
    if (!rearmed.empty()) console_print("  ↻ frame novo do jogo com o par no ar → saque rearmado " + rearmed);
    for (int i : {0, 1}) {
      if (!gave_up[i]) continue;
      console_print("    ⚠️ P" + std::to_string(i) +
                    (shown[i] || seen_flying[i] ? ": saque não armado no frame novo"
                                                : ": o frame novo não mostra a aposta") +
                    " → liquida pelo saldo da casa, se houver");
    }
  } catch (const std::exception& e) {
    if (!between_crashes) console_print(std::string("    [cashout peek err] ") + e.what());
  }
}

}  // namespace quorvane
