#include "pair_placement.h"

#include <exception>
#include <string>
#include <vector>

#include "console_log.h"
#include "day_progress.h"
#include "number_text.h"
#include "round_sequence.h"
#include "state_values.h"

namespace quorvane {

namespace {

// The longest the placement waits for the pair out to be written.
constexpr double PAIR_OUT_FLUSH_S = 0.3;

std::string panel_summary(const char* panel, double stake, const Json& target, const PanelProgramming& r) {
  const bool cdp = r.method == PlacementMethod::typed;
  return std::string(panel) + " R$" + fixed(stake, 2) + "@" + plain(target) + "× (" +
         (r.ok ? "True" : "False") + " mode=" + r.mode_shown() +
         " jitter=" + (r.jitter_ms ? std::to_string(*r.jitter_ms) : EMPTY_MARKER) + "ms" +
         (cdp ? " [cdp]" : "") + ")";
}

void warn_failed_panel(const char* panel, const PanelProgramming& r, std::vector<std::string>& lines) {
  if (r.ok) return;
  lines.push_back(std::string("    ⚠️ ") + panel + ": " + r.msg.value_or("?"));
}

void print_lines(std::vector<std::string>& lines) {
  for (const auto& l : lines) console_print(l);
  lines.clear();
}

bool left_in_auto(const PanelProgramming& r) { return r.mode_after == PanelMode::auto_still; }

PanelPlacement panel_record(double stake, double target, const PanelProgramming& r) {
  PanelPlacement p;
  p.stake = stake;
  p.target = target;
  p.jitter_ms = r.jitter_ms;
  p.ok = r.ok;
  p.msg = r.msg.value_or("");
  p.method = method_word(r.method);
  return p;
}

// Calls off the panel's scheduled bet click: the state the page gives ("cancelled" or "skipped"
// when the click will not happen), or the failure.
std::string call_off_click(GamePage& page, int panel) {
  try {
    return to_text(page.cancel_bet_click(panel).state);
  } catch (const std::exception& e) {
    return std::string("erro: ") + e.what();
  }
}

bool called_off(const std::string& state) { return state == "cancelled" || state == "skipped"; }

// One panel placed its bet and the other did not: calls off the placed panel's click.
// Returns true when the bet went (or may have gone) to the game and must be booked on its
// own; false when it was called off.
bool book_alone(GamePage& page, int placed) {
  const std::string panel = "P" + std::to_string(placed);
  const std::string state = call_off_click(page, placed);
  if (called_off(state)) {
    console_print("    aposta de " + panel + " cancelada (o outro painel falhou)");
    return false;
  }
  console_print("    ⚠️ aposta de " + panel + " não pôde ser cancelada (" + state +
                ") → registrada sozinha, com saque armado");
  return true;
}

// Whether the page says the watcher is on.
bool armed_ok(const std::vector<CashoutArming>& recs, size_t i) { return i < recs.size() && recs[i].armed; }

// A panel whose watcher did not arm: calls off its click. True when the click will not happen.
bool call_off_unarmed(GamePage& page, int panel) {
  if (!called_off(call_off_click(page, panel))) return false;
  console_print("    ⚠️ saque de P" + std::to_string(panel) + " não armado → aposta cancelada");
  return true;
}

// Arms the watchers of the pair's placed panels. A panel that cannot be watched is called off
// (`pair` loses it) or armed a second time; one that stays unwatched is marked in `unwatched`.
// Its lines join the placement's in `said`.
void arm_pair(GamePage& b, PlacedPair& pair, const Placement& p, bool unwatched[2],
              std::vector<std::string>& said) {
  std::vector<CashoutArm> arms;
  if (pair.p0_placed) arms.push_back({0, pair.t1, pair.s1});
  if (pair.p1_placed) arms.push_back({1, pair.t2, pair.s2});
  std::vector<CashoutArming> recs;
  try {
    recs = b.arm_cashouts(arms);
  } catch (const std::exception& e) {
    said.push_back(std::string("    ⚠️ saque não armado: ") + e.what());
  }
  std::string armed;
  for (size_t i = 0; i < arms.size(); ++i) {
    const int panel = arms[i].panel_idx;
    bool on = armed_ok(recs, i);
    if (!on) {
      if (call_off_unarmed(b, panel)) {
        (panel == 0 ? pair.s1 : pair.s2) = 0.0;
        (panel == 0 ? pair.p0_placed : pair.p1_placed) = false;
        continue;
      }
      try {
        on = b.arm_cashout(panel, arms[i].target, arms[i].stake).armed;
      } catch (const std::exception&) {
      }
      if (!on) {
        unwatched[panel] = true;
        said.push_back("    ⚠️ saque de P" + std::to_string(panel) +
                       " não armado e o clique já foi → liquida pelo saldo da casa, se houver");
      }
    }
    const std::string what =
        "P" + std::to_string(panel) + "@" + plain(panel == 0 ? p.b1_target_text : p.b2_target_text) + "×";
    armed += (armed.empty() ? "" : " | ") + what;
  }
  if (!armed.empty()) said.push_back("    armed " + armed + " (sem jitter no saque)");
}

// A rehearsal's pair: booked as placed, with nothing sent to the game.
void place_virtual_pair(RunContext& ctx, const Placement& p) {
  const PlacedPair& pair = p.pair;
  console_print("  → P0 R$" + fixed(pair.s1, 2) + "@" + plain(p.b1_target_text) + "× | P1 R$" +
                fixed(pair.s2, 2) + "@" + plain(p.b2_target_text) + "× (ensaio)");
  auto virtual_panel = [](double stake, double target) {
    PanelPlacement v;
    v.stake = stake;
    v.target = target;
    v.ok = true;
    v.method = method_word(PlacementMethod::rehearsal);
    return v;
  };
  ctx.report(PairProgrammed{p.pair_id, pair.row, pair.unit, virtual_panel(pair.s1, pair.t1),
                            virtual_panel(pair.s2, pair.t2)});
  const std::string day = clock_day(*ctx.clock);
  mark_pair_out(*ctx.run.lock(), pair, p.pair_id, day);
}

}  // namespace

Placement next_placement(RunShared& d) {
  const StrategyEngine& eng = *d.engine;
  Placement p;
  p.pair = eng.pair_due();
  const Json& row = eng.schedule.at(static_cast<size_t>(p.pair.row));
  p.b1_target_text = row.at("b1_target");
  p.b2_target_text = row.at("b2_target");
  p.jmin = d.jitter_min_ms;
  p.jmax = d.jitter_max_ms;
  return p;
}

bool place_pair(RunContext& ctx, Placement p, std::chrono::steady_clock::time_point received) {
  PlacedPair& pair = p.pair;
  if (ctx.rehearsal) {
    place_virtual_pair(ctx, p);
    return true;
  }
  // The placement's lines are printed once the watchers are armed (or nothing will be).
  std::vector<std::string> said;
  try {
    GamePage& b = ctx.game_page();
    const PanelProgramming r1 = b.set_panel(0, pair.s1, pair.t1, p.jmin, p.jmax);
    PanelProgramming r2;
    bool raised2 = false;
    try {
      r2 = b.set_panel(1, pair.s2, pair.t2, p.jmin, p.jmax);
    } catch (const std::exception& e) {
      if (!r1.ok) throw;
      said.push_back(std::string("  → click failed: ") + e.what());
      raised2 = true;
    }
    if (!raised2) {
      said.push_back("  → " + panel_summary("P0", pair.s1, p.b1_target_text, r1) + " | " +
                     panel_summary("P1", pair.s2, p.b2_target_text, r2));
      warn_failed_panel("P0", r1, said);
      warn_failed_panel("P1", r2, said);
      if (left_in_auto(r1) || left_in_auto(r2)) {
        said.push_back(
            "    ⚠️ algum painel ficou em Automático — Spribe pode sacar em valor antigo. Próxima "
            "rodada tenta de novo.");
      }
    }
    ctx.report(PairProgrammed{p.pair_id, pair.row, pair.unit, panel_record(pair.s1, pair.t1, r1),
                              panel_record(pair.s2, pair.t2, r2)});
    const bool ok1 = r1.ok;
    const bool ok2 = !raised2 && r2.ok;
    if (!ok1 || !ok2) {
      print_lines(said);
      // All or nothing: a lone bet is called off; one that cannot be is booked and watched.
      if (ok1 == ok2 || !book_alone(b, ok1 ? 0 : 1)) {
        console_print("    bet NÃO marcado como pending (algum painel falhou)");
        return false;
      }
      if (ok1) {
        pair.s2 = 0.0;
        pair.p1_placed = false;
      } else {
        pair.s1 = 0.0;
        pair.p0_placed = false;
      }
    }
    bool unwatched[2] = {false, false};
    arm_pair(b, pair, p, unwatched, said);
    // The frame the watchers went into: arming notices a game frame loaded anew.
    const uint64_t frame = b.frame_generation();
    print_lines(said);
    if (!pair.p0_placed && !pair.p1_placed) {
      console_print("    bet NÃO marcado como pending (algum painel falhou)");
      return false;
    }
    {
      const std::string day = clock_day(*ctx.clock);
      auto run = ctx.run.lock();
      mark_pair_out(*run, pair, p.pair_id, day);
      run->pending.unwatched[0] = unwatched[0];
      run->pending.unwatched[1] = unwatched[1];
      run->pending.balance_before = p.balance_before;
      run->pending.watched_in[0] = run->pending.watched_in[1] = frame;
    }
    ctx.report(PairArmed{
        p.pair_id,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - received).count()});
    // The pair out reaches the journal's file before its bet clicks go (they wait for their random
    // delay in the page): a process killed now leaves it for the next start to settle.
    note_progress(ctx);
    if (ctx.journal) ctx.journal->flush_for(PAIR_OUT_FLUSH_S);
    return true;
  } catch (const std::exception& e) {
    print_lines(said);
    console_print(std::string("  → click failed: ") + e.what());
    return false;
  }
}

}  // namespace quorvane
