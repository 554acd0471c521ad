/*
 * Moves the watch of a pair that is out onto a replaced game frame. The pair is copied under the
 * run lock, the page is read and armed without it, and the lock is taken again to record the
 * result. The frame generation kept with the pending pair decides whether there is work: when it
 * equals the page's, nothing is read or armed.
 */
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
  uint64_t armed_in = 0;
  {
    auto run = ctx.run.lock();
    if (run->placing || !run->engine || !run->engine->bet_pending || !run->engine->pending_pair) return;
    pair = *run->engine->pending_pair;
    id = run->pending.id;
    armed_in = run->pending.frame_generation;
  }
  try {
    GamePage& page = *ctx.page;
    if (between_crashes && !page.follow_game_frame()) return;
    const uint64_t now = page.frame_generation();
    if (now == armed_in) return;
    const bool placed[2] = {pair.p0_placed, pair.p1_placed};
    // The pair's targets and stakes count from 1, the panels from 0: `t1` and `s1` belong to panel
    // 0.
    const double target[2] = {pair.t1, pair.t2}, stake[2] = {pair.s1, pair.s2};
    bool shown[2] = {false, false}, in_flight[2] = {false, false};
    std::vector<CashoutArm> arms;
    for (int i : {0, 1}) {
      if (!placed[i]) continue;
      const CashoutPeek peek = page.peek_cashout_state(i);
      // A frame still drawing its first state is read again at the next look; at the crash it
      // counts as not showing the bet.
      if (between_crashes && (!peek.found || peek.button == ButtonState::unknown)) return;
      shown[i] = peek.button == ButtonState::queued || peek.button == ButtonState::cashout;
      in_flight[i] = peek.button == ButtonState::cashout;
      if (shown[i]) arms.push_back({i, target[i], stake[i]});
    }
    std::vector<CashoutArming> recs;
    if (!arms.empty()) recs = page.arm_cashouts(arms);
    bool armed[2] = {false, false};
    // `recs` follows the order of `arms`, not the panels: with only P1 shown, `recs[0]` is panel
    // 1's. A panel without a record stays unarmed.
    for (size_t k = 0; k < arms.size() && k < recs.size(); ++k) armed[arms[k].panel_idx] = recs[k].armed;

    std::string said = "  ↻ frame novo do jogo com o par no ar →";
    std::string rearmed;
    for (int i : {0, 1})
      if (armed[i])
        rearmed += (rearmed.empty() ? " saque rearmado " : " | ") + std::string("P") + std::to_string(i) + "@" +
                   plain_double(target[i]) + "×";
    said += rearmed.empty() ? " nenhum saque rearmado" : rearmed;
    {
      auto run = ctx.run.lock();
      // The pair may have been settled or replaced meanwhile (the lock was let go).
      if (!run->engine || !run->engine->bet_pending || run->pending.id != id) return;
      // Stored only after the arming was tried: an earlier return or exception keeps the old
      // generation, so the next call tries again. Once stored, this frame is not tried again, even
      // for a panel left unarmed.
      run->pending.frame_generation = now;
      for (int i : {0, 1}) {
        if (!placed[i] || armed[i]) continue;
        run->pending.unwatched[i] = true;
        // A bet seen only queued is unwatched but not taken, so without a house balance it is not
        // booked as lost.
        run->pending.taken_unwatched[i] = in_flight[i];
      }
    }
    console_print(said);
    for (int i : {0, 1}) {
      if (!placed[i] || armed[i]) continue;
      console_print("    ⚠️ P" + std::to_string(i) +
                    (shown[i] ? ": saque não armado no frame novo" : ": o frame novo não mostra a aposta") +
                    " → liquida pelo saldo da casa, se houver");
    }
  } catch (const std::exception& e) {
    if (!between_crashes) console_print(std::string("    [cashout peek err] ") + e.what());
  }
}

}  // namespace quorvane
