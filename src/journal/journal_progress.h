// What the journal says a run stopped with: the progression of its day and the pair it left
// out, read back when the operator starts again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal.h"

namespace quorvane {

// The last progression the journal holds for real money (or, for a rehearsal, for rehearsals).
struct SavedProgress {
  ProgressRecord progress;
  int64_t run_id = 0;  // the run that wrote it
  std::string at;      // when, "YYYY-MM-DD HH:MM:SS.mmm"
  std::string day;     // its local day, "YYYY-MM-DD"
  // The crash values that run saw up to the pair's placement, oldest first (at most 6); empty
  // without a pair out.
  std::vector<double> crashes_before;
};

// Reads the last saved progression from the journal at `path`. A pair out that was settled
// afterwards (its settlement committed after the progression was) is booked into the values
// read; one that a later start already took care of is no longer out. None when the file does
// not exist, has no progression yet, or cannot be read.
std::optional<SavedProgress> read_saved_progress(const std::string& path, bool rehearsal);

}  // namespace quorvane
