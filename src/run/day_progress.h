// The day's progression kept across runs: what the run writes to the journal whenever its
// progression changes, and what the first engine of a new run takes up from it (or, on a
// machine without a journal, from what the cloud reports back).
#pragma once

#include <optional>
#include <string>

#include "journal.h"
#include "journal_progress.h"
#include "plain_text.h"
#include "run_state.h"

namespace quorvane {

struct RunContext;

// What the first engine of a run starts from.
struct TakeUp {
  enum class From {
    nothing,  // a fresh engine and a fresh day count
    journal,  // the engine and the day count as the journal left them
    cloud,    // row and P&L as the cloud reports them back (no journal record)
    count,    // a fresh engine (another strategy or unit); the day's bet count goes on
  };
  From from = From::nothing;
  long long round_idx = 0;
  double daily_pnl = 0;
  long long cycles_completed = 0, cycles_lost = 0, daily_bets = 0;
  // The console line saying what was taken up and from where; empty when there is nothing to say.
  std::string line;
};

// Decides what the first engine (built for `want`) takes up: the journal's saved progression
// (`saved`, read for real money or for rehearsals alike) unless a reset applies since -- the
// dashboard's new session (the cloud's snapshot `st` reports round 0 and no P&L while the journal
// shows progress the cloud had been told of) or the daily reset (`auto_reset_daily` on and `today` is not the
// saved day); for another strategy, unit or schedule only the day's bet count. Without a saved progression a
// real-money run takes row and P&L from the cloud's report; a rehearsal takes nothing.
TakeUp decide_take_up(const std::optional<SavedProgress>& saved, const EngineBuild& want, const Json& st,
                      const std::string& today, bool rehearsal);

// Puts the taken-up values in the freshly built engine and the session counters. Caller holds
// the lock.
void apply_take_up(RunShared& d, const TakeUp& t);

// The progression as it stands now (the engine must exist). Caller holds the lock.
ProgressRecord progress_now(const RunShared& d);

// Writes the progression to the journal when it changed since the last time it was written.
// Never waits on the disk.
void note_progress(RunContext& ctx);

}  // namespace quorvane
