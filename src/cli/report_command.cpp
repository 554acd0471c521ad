/*
 * Prints one day's report from the journal, as text lines or as a JSON object, and can save its
 * pairs as CSV. The day is checked first, then the journal is found and read in full, and only
 * then is anything written, so a damaged journal yields no partial report. Bad input and failed
 * reads or writes return 2.
 */
#include "report_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "journal.h"
#include "journal_report.h"
#include "spreadsheet_csv.h"

namespace quorvane {

int run_report_command(const ReportOptions& opts) {
  const std::string day = opts.day.empty() ? journal_stamp_now().day : opts.day;
  if (!valid_day(day)) {
    std::fprintf(stderr, "dia inválido: \"%s\" (use AAAA-MM-DD)\n", day.c_str());
    return 2;
  }
  const std::string path = opts.journal.empty() ? journal_path() : opts.journal;
  struct stat sb {};
  // Only a missing file counts as "nothing recorded yet" and returns 0; other stat failures go on
  // to the read below.
  if (::stat(path.c_str(), &sb) != 0 && errno == ENOENT) {
    std::printf("Nada registrado ainda: o diário (%s) começa na primeira sessão do operator.\n",
                path.c_str());
    return 0;
  }
  DayReport rep;
  std::optional<DayReport> rehearsal;  // shown apart: its pairs were never real money
  try {
    rep = read_day_report(path, day);
    // Inside the same try, so a failure in the rehearsal's read also refuses the whole report.
    if (day_has_rehearsal(path, day)) rehearsal = read_day_report(path, day, std::nullopt, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fprintf(stderr,
                 "  → O diário %s está danificado ou não é um diário: renomeie-o (guarde para o suporte) e a "
                 "próxima sessão começa um novo.\n",
                 path.c_str());
    return 2;
  }
  if (!opts.csv_path.empty()) {
    // Saved before printing, so a failed write leaves standard output empty. The rehearsal's pairs
    // are not included.
    if (!save_csv(opts.csv_path, report_csv(rep))) {
      std::fprintf(stderr, "não foi possível gravar o CSV: %s\n", opts.csv_path.c_str());
      return 2;
    }
  }
  if (opts.json) {
    Json j = report_json(rep);
    // The key exists only on days with a rehearsal, so readers must allow for its absence.
    if (rehearsal) j["rehearsal_report"] = report_json(*rehearsal);
    std::printf("%s\n", j.dump().c_str());
  } else {
    for (const std::string& line : report_lines(rep)) std::printf("%s\n", line.c_str());
    if (!opts.csv_path.empty())
      std::printf("  CSV: %s (%zu pares)\n", opts.csv_path.c_str(), rep.pair_rows.size());
    if (rehearsal) {
      std::printf("\n");
      for (const std::string& line : report_lines(*rehearsal)) std::printf("%s\n", line.c_str());
    }
  }
  return 0;
}

}  // namespace quorvane
