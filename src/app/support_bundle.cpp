/*
 * Gathers the settings, the console's day files, the last page check and the journal's reports
 * into one archive for support. write_support_bundle checks the destination and reads config.json
 * first, because the key in it has to be known before a Folder writes its first text through
 * mask_secrets. The Folder lies inside a Staging directory; pack runs tar on it, and the archive
 * is moved or copied to the destination before Staging's destructor deletes what is left. A source
 * file that cannot be opened is left out, while a failure to build or store the bundle is thrown
 * as SupportBundleError.
 */
#include "support_bundle.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "child_process.h"
#include "config.h"
#include "console_log.h"
#include "journal.h"
#include "journal_report.h"
#include "page_check_run.h"
#include "plain_text.h"
#include "secret_text.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Nullopt means the file could not be opened; an empty file gives an empty string, so callers can
// tell the two apart.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A folder under TMPDIR that goes with its contents when the bundle is done.
class Staging {
 public:
  Staging() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvane-diagnostico-XXXXXX";
    // mkdtemp writes the final name over the six X's, so it needs a writable, null-terminated
    // copy. It creates the folder with mode 0700, which keeps other users out of the staged texts.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
      throw SupportBundleError("não foi possível criar uma pasta temporária em " +
                               tmpl.substr(0, tmpl.rfind('/')));
    path_ = buf.data();
  }
  ~Staging() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor, which
    // may be running while another exception unwinds.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes the bundle's files, each with every secret masked.
class Folder {
 public:
  Folder(fs::path root, std::vector<std::string> secrets)
      : root_(std::move(root)), secrets_(std::move(secrets)) {
    fs::create_directories(root_);
  }
  void put(const std::string& name, const std::string& text) {
    const fs::path path = root_ / name;
    // The name may hold a subfolder, as "registros/..." does, so the parent is made for each file.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << mask_secrets(text, secrets_);
    // Closed before the test, because buffered bytes may reach the disk only now: a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) throw SupportBundleError("não foi possível montar o diagnóstico (" + path.string() + ")");
  }

 private:
  fs::path root_;
  std::vector<std::string> secrets_;
};

std::string system_text(const std::string& program, const std::tm& now) {
  std::string text = version_text(program) + "\n\n";
  struct utsname u {};
  // When uname fails, its line is left out and the rest of the text still stands.
  if (::uname(&u) == 0)
    text += std::string("sistema: ") + u.sysname + " " + u.release + " " + u.version + " " + u.machine + "\n";
  text += "gerado em: " + format_time(now, "%Y-%m-%d %H:%M:%S") + " (hora local)\n";
  text += "houses.json em uso: " + houses_path() + "\n";
  return text;
}

std::string reports_text(const std::string& journal, const std::vector<std::string>& days) {
  std::error_code ec;
  if (!fs::exists(journal, ec))
    return "Nada registrado ainda: o diário (" + journal + ") começa na primeira sessão do operator.\n";
  std::string text;
  for (const std::string& day : days) {
    // Each day has its own try, so a day that cannot be read becomes one line with its error and
    // the remaining days still follow.
    try {
      for (const auto& line : report_lines(read_day_report(journal, day))) text += line + "\n";
      // Rehearsal rounds get a second report under the first one, for the days that have them.
      if (day_has_rehearsal(journal, day)) {
        text += "\n";
        for (const auto& line : report_lines(read_day_report(journal, day, std::nullopt, true)))
          text += line + "\n";
      }
    } catch (const std::exception& e) {
      text += day + ": " + e.what() + "\n";
    }
    text += "\n";
  }
  return text;
}

// Runs tar on the staged folder; the archive is made inside the staging folder.
fs::path pack(const fs::path& staging, const std::string& folder) {
  // Beside the packed folder, not in it, so tar does not meet its own output while reading.
  const fs::path archive = staging / "diagnostico.tar.gz";
  ChildOptions child;
  child.search_path = true;
  pid_t pid = -1;
  try {
    // With -C and a relative folder name, the entries start at that folder instead of carrying the
    // temporary path.
    pid = start_child({"tar", "-czf", archive.string(), "-C", staging.string(), folder}, child);
  } catch (const std::exception& e) {
    throw SupportBundleError(std::string("não foi possível executar o tar: ") + e.what());
  }
  int status = 0;
  // A signal arriving in this process can interrupt the wait with EINTR; the child is still
  // running then, so the wait is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw SupportBundleError("o tar não terminou como esperado");
  }
  // A tar killed by a signal has no exit code, so that case is tested first and counts as a
  // failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw SupportBundleError("o tar não conseguiu empacotar o diagnóstico");
  return archive;
}

}  // namespace

std::string write_support_bundle(const std::string& dest, const SupportBundleOptions& opts) {
  if (dest.empty()) throw SupportBundleError("nenhum arquivo de destino dado");
  std::error_code ec;
  // Made absolute so that parent_path below names a real folder even for a bare file name, and so
  // the caller gets the full path back.
  const fs::path target = fs::absolute(dest, ec);
  if (ec) throw SupportBundleError("caminho inválido: " + dest);
  if (fs::is_directory(target, ec))
    throw SupportBundleError(target.string() + " é uma pasta; dê o nome de um arquivo");
  if (!fs::is_directory(target.parent_path(), ec))
    throw SupportBundleError("a pasta " + target.parent_path().string() + " não existe");

  const std::string dir = opts.config_dir.empty() ? config_dir() : opts.config_dir;
  const std::string journal = opts.journal.empty() ? journal_path() : opts.journal;
  const std::string logs = opts.log_dir.empty() ? log_dir() : opts.log_dir;
  const ClockPtr clock = opts.clock ? opts.clock : system_clock();
  // Read once: the list of days, the folder's name and the time in sistema.txt agree even if
  // midnight passes during the work.
  const std::tm now = clock->local_now();
  std::vector<std::string> days;
  // Newest first: with days = 3 the shifts are 0, -1 and -2. Zero or a negative count gives an
  // empty list, and so no logs or reports.
  for (int i = 0; i < opts.days; ++i) days.push_back(shifted_day(now, -i));

  // The settings, and the key they hold.
  std::vector<std::string> secrets;
  std::string config_note;
  std::optional<std::string> config_json;
  if (const auto text = read_text(fs::path(dir) / "config.json")) {
    Json cfg = config_from_text(*text);
    // config_from_text returns an empty object for a damaged text as well as for an empty record,
    // so the raw text has to tell them apart. A damaged one is replaced by a note instead of being
    // copied in.
    if (cfg.empty() && !trim(*text).empty() && trim(*text) != "{}") {
      config_note = "config.json não pôde ser lido como configuração: não foi incluído (pode conter a key).";
      // The key of a damaged record, as the usual typo leaves it, is still masked in the logs.
      static const std::regex damaged_key(R"re("api_key"\s*:\s*"([^"\\]+)")re");
      std::smatch m;
      if (std::regex_search(*text, m, damaged_key)) secrets.push_back(m[1].str());
    } else {
      if (const auto key = cfg.find("api_key"); key != cfg.end()) {
        if (key->is_string()) {
          // The plain key is stored before the member is overwritten; the other way round, the
          // masked form would be what is searched for in the logs. A key that is not a string is
          // replaced whole.
          secrets.push_back(key->get<std::string>());
          *key = masked_key(key->get<std::string>());
        } else {
          *key = "(removida)";
        }
      }
      config_json = cfg.dump(2) + "\n";
    }
  } else {
    config_note = "config.json não existe: o operator ainda não foi configurado.";
  }

  // Declared outside the try block, because the folder has to outlive it until the archive has
  // been packed and moved.
  Staging staging;
  const std::string folder = "quorvane-diagnostico-" + format_time(now, "%Y-%m-%d_%H-%M-%S");
  std::vector<std::string> contents;
  try {
    Folder out(staging.path() / folder, secrets);
    out.put("sistema.txt", system_text(opts.program, now));
    contents.push_back("sistema.txt: versão do programa e do sistema");
    if (config_json) {
      out.put("config.json", *config_json);
      contents.push_back("config.json: as configurações, com a api_key mascarada");
    }
    if (const auto houses = read_text(fs::path(dir) / "houses.json")) {
      out.put("houses.json", *houses);
      contents.push_back("houses.json: a tabela de casas própria do usuário");
    }
    // Counts the day files found, which may be fewer than the days asked for.
    int log_files = 0;
    for (const std::string& day : days) {
      const std::string name = console_file_name(day);
      if (const auto log = read_text(fs::path(logs) / name)) {
        out.put("registros/" + name, *log);
        ++log_files;
      }
    }
    contents.push_back("registros/: " + std::to_string(log_files) + " arquivo(s) de registro dos últimos " +
                       std::to_string(opts.days) + " dias");
    // Kept after the copy, because the README adds a hint when there was no check.
    const std::optional<std::string> last_check = read_text(fs::path(dir) / LAST_CHECK_FILE);
    if (last_check) {
      out.put(LAST_CHECK_FILE, *last_check);
      contents.push_back(std::string(LAST_CHECK_FILE) +
                         ": o resultado da última verificação da página (--check)");
    }
    out.put("relatorio.txt", reports_text(journal, days));
    contents.push_back("relatorio.txt: o relatório do diário de cada um dos últimos " +
                       std::to_string(opts.days) + " dias");

    // Written last: contents grows as the files go in, so the list names what was really put
    // there.
    std::string readme =
        "Diagnóstico do Quorvane Operator para o suporte.\n\n"
        "A api_key NUNCA está aqui: em config.json e em qualquer texto ela aparece só mascarada.\n"
        "Também não há cookies, senhas nem o diário completo.\n\nConteúdo:\n";
    for (const auto& c : contents) readme += "  " + c + "\n";
    if (!config_note.empty()) readme += "\n" + config_note + "\n";
    if (!last_check)
      readme +=
          "\nVerificação da página (--check): nenhuma foi feita ainda neste computador. Se o suporte pedir, "
          "rode\n  quorvane-operator --check\ne salve o diagnóstico de novo.\n";
    out.put("README.txt", readme);
  } catch (const fs::filesystem_error& e) {
    // Errors from creating folders arrive as filesystem_error and are turned into the one type the
    // caller expects.
    throw SupportBundleError(std::string("não foi possível montar o diagnóstico: ") + e.what());
  }

  const fs::path archive = pack(staging.path(), folder);
  // A rename works only within one file system. When the temporary folder is on another, the copy
  // below takes over, and the staged archive goes with the staging folder.
  fs::rename(archive, target, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(archive, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
      throw SupportBundleError("não foi possível gravar " + target.string() +
                               " (sem permissão, ou disco cheio)");
  }
  ::chmod(target.c_str(), 0600);
  return target.string();
}

}  // namespace quorvane
