/*
 * Locates the program's files, reads settings out of config.json and writes that file back.
 * load_config answers every failure with an empty object, so the functions ending in _from then
 * give their defaults; a stake or limit that is present but unusable becomes a problem text
 * instead of a default. save_config swaps in a complete new file, which would replace a damaged
 * one, so keep_damaged_config has to run before it if the old text is to survive. Paths start from
 * the home folder or from the folder of the running executable.
 */
#include "config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "console_log.h"
#include "json_input.h"

namespace quorvane {
namespace {

// HOME wins when it is set and not empty, then the user's entry in the password database, and last
// the current folder, so the result is never empty.
std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid())) {
    if (pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  }
  return ".";
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string parent_dir(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[maybe_unused]] bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The record as JSON text: two-space indentation, members in order, floating-point numbers
// in their shortest round-trip form, no final line break.
void write_indented(const Json& v, int depth, std::string& out) {
  // At depth 0 members are indented by two spaces and the closing brace by none; each level adds
  // two.
  const std::string pad((depth + 1) * 2, ' ');
  const std::string close_pad(depth * 2, ' ');
  if (v.is_object() && !v.empty()) {
    out += "{\n";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      // The key goes through the JSON writer for its quotes and escapes; bytes that are not valid
      // UTF-8 are replaced instead of throwing.
      out += pad + Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace) + ": ";
      write_indented(it.value(), depth + 1, out);
    }
    out += "\n" + close_pad + "}";
  } else if (v.is_array() && !v.empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ",\n";
      first = false;
      out += pad;
      write_indented(e, depth + 1, out);
    }
    out += "\n" + close_pad + "]";
  } else {
    out += to_json_text(v);
  }
}

// Reads errno, so it has to be called before any other call can change it.
std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string config_dir(const std::string& locked_house) {
  // The empty name and one particular house share the plain folder; any other house has its own,
  // which keeps its settings and journal apart.
  if (!locked_house.empty() && locked_house != "7K") {
    return home_dir() + "/.quorvane-operator-" + to_lower(locked_house);
  }
  return home_dir() + "/.quorvane-operator";
}

std::string version_text(const std::string& program) {
  const std::string house =
      BUILD_LOCKED_HOUSE.empty() ? std::string("nenhuma (a casa vem da cloud)") : BUILD_LOCKED_HOUSE;
  return program + " " + VERSION + "\ncasa deste build: " + house +
         "\nconfigurações e diário em: " + config_dir();
}

std::string config_path(const std::string& locked_house) { return config_dir(locked_house) + "/config.json"; }
std::string log_dir(const std::string& locked_house) { return config_dir(locked_house) + "/registros"; }

Json config_from_text(std::string_view text) {
  try {
    Json cfg = parse_json_input(text);
    // Valid JSON that is not an object, such as a list, is treated like text that does not parse,
    // so callers can look up members directly.
    return cfg.is_object() ? cfg : Json::object();
  } catch (const Json::exception&) {
    return Json::object();
  }
}

Json load_config() {
  try {
    std::ifstream f(config_path(), std::ios::binary);
    if (!f) return Json::object();
    std::ostringstream text;
    text << f.rdbuf();
    return config_from_text(text.str());
  } catch (...) {
    // Catches everything, so a caller cannot tell a missing file from a damaged one by the result.
    return Json::object();
  }
}

MaxStake max_stake_from(const Json& cfg) {
  MaxStake out;
  const Json* v = nullptr;
  if (cfg.is_object()) {
    auto it = cfg.find("max_stake_brl");
    if (it != cfg.end()) v = &*it;
  }
  // Absent and null both mean that nothing was chosen, and the default applies.
  if (!v || v->is_null()) {
    out.brl = DEFAULT_MAX_STAKE_BRL;
    return out;
  }
  if (v->is_number()) {
    const double d = v->get<double>();
    // Zero is refused here, unlike in the user's limits, where it means no limit. A refused value
    // leaves a problem text and is not replaced by the default.
    if (std::isfinite(d) && d > 0.0) {
      out.brl = d;
      return out;
    }
  }
  out.problem =
      "config.json: max_stake_brl inválido (" + shown_input(to_json_text(*v), 40) + ") → não aposta";
  return out;
}

UserLimits user_limits_from(const Json& cfg) {
  UserLimits out;
  // Gives null for a member that is absent or null, so both count as a limit not set.
  auto member = [&cfg](const char* key) -> const Json* {
    if (!cfg.is_object()) return nullptr;
    auto it = cfg.find(key);
    return it == cfg.end() || it->is_null() ? nullptr : &*it;
  };
  auto refuse = [&out](const char* key, const Json& v) {
    // The first problem is kept. The loss limit is checked first, then the profit target, then the
    // streak, so with several bad values the earliest in that order is reported.
    if (!out.problem.empty()) return;
    const std::string k = key;
    out.problem_kind = k == "daily_profit_target_brl"   ? "profit"
                       : k == "max_losing_pairs_in_row" ? "streak"
                                                        : "loss";
    out.problem = std::string("config.json: ") + key + " inválido (" + shown_input(to_json_text(v), 40) +
                  ") → não aposta";
  };
  for (const auto& [key, slot] : {std::pair{"daily_loss_limit_brl", &out.loss_brl},
                                  std::pair{"daily_profit_target_brl", &out.profit_brl}}) {
    const Json* v = member(key);
    if (!v) continue;
    // Anything but a number becomes NaN, so the one isfinite test below refuses it together with
    // infinities.
    const double d = v->is_number() ? v->get<double>() : std::nan("");
    // Amounts that round to zero cents set nothing: -1 is refused, 0 and 0.004 leave the slot as
    // it was, and 0.005 is taken as a limit.
    if (!std::isfinite(d) || d < 0.0) {
      refuse(key, *v);
    } else if (d >= 0.005) {
      *slot = d;
    }
  }
  if (const Json* v = member("max_losing_pairs_in_row")) {
    const double d = v->is_number() ? v->get<double>() : std::nan("");
    // Must be a whole number: 2.5 is refused, 0 sets no limit and 3 gives 3. The upper bound keeps
    // the cast to long long in range.
    if (!std::isfinite(d) || d < 0.0 || std::trunc(d) != d || d > 1e9) {
      refuse("max_losing_pairs_in_row", *v);
    } else if (d >= 1.0) {
      out.losing_pairs = static_cast<long long>(d);
    }
  }
  return out;
}

void save_config(const Json& cfg) {
  const std::string dir = config_dir();
  const std::string path = config_path();
  // A folder that already exists is the usual case. Only the last level is created, so the home
  // folder must be there.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(errno_text("não foi possível criar", dir));
  }

  // The whole text is built before any file is touched, so an exception while writing it out
  // leaves the disk as it was.
  std::string text;
  write_indented(cfg, 0, text);

  // Written beside the final file and renamed over it, so a crash or a full disk never
  // leaves a truncated configuration behind. mkstemp creates the file 0600.
  std::string tmpl = path + ".XXXXXX";
  // mkstemp puts the final name into this buffer, so it has to be writable and null-terminated.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error(errno_text("não foi possível gravar", path));
  const std::string tmp = name.data();

  auto fail = [&](const std::string& what) {
    // The message is built first, because close and unlink may overwrite errno.
    const std::string msg = errno_text(what, path);
    ::close(fd);
    ::unlink(tmp.c_str());
    throw std::runtime_error(msg);
  };
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text; the loop goes on from done, and an interrupted call is
    // simply repeated.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("não foi possível gravar");
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a power loss could leave the final name
  // on an empty or partial file.
  if (::fsync(fd) != 0) fail("não foi possível gravar");
  // fail() is not used from here on, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const std::string msg = errno_text("não foi possível gravar", path);
    ::unlink(tmp.c_str());
    throw std::runtime_error(msg);
  }
  // Both names are in the same folder, so the rename is atomic: a reader finds the old file or the
  // new one, whole.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string msg = errno_text("não foi possível gravar", path);
    ::unlink(tmp.c_str());
    throw std::runtime_error(msg);
  }
  // Syncing the folder makes the rename itself last through a power loss. This is best effort, as
  // the new file is already in place.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Returns the message for the user when a damaged file was moved aside, and an empty string when
// there is no readable file, when it holds an object, or when it could not be renamed.
std::string keep_damaged_config() {
  const std::string path = config_path();
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::ostringstream text;
  text << f.rdbuf();
  f.close();
  try {
    // The same test as in config_from_text, so a list or a bare number also counts as damaged.
    if (parse_json_input(text.str()).is_object()) return "";
  } catch (const Json::exception&) {
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  std::string kept = path + ".danificado-" + stamp;
  // Never over an earlier copy kept in the same second.
  for (int n = 2; ::access(kept.c_str(), F_OK) == 0; ++n)
    kept = path + ".danificado-" + stamp + "-" + std::to_string(n);
  if (::rename(path.c_str(), kept.c_str()) != 0) return "";
  return "⚠️  config.json não pôde ser lido e foi guardado como " + kept +
         ": o que estava nele (ensaio, teto de aposta, caminho do Brave…) não vale até você copiar de "
         "volta para o config.json novo.";
}

bool dry_run_from(const Json& cfg) {
  const auto it = cfg.find("dry_run");
  // Only a JSON true turns it on; the string "true" or the number 1 does not.
  return it != cfg.end() && it->is_boolean() && it->get<bool>();
}

// "/x/Foo.app/" gives "/x/Foo.app/Contents/MacOS/Foo" when that folder exists. Any other path
// comes back exactly as given, trailing slash included.
std::string program_in_app_folder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::string suffix = ".app";
  struct stat sb {};
  // The size test leaves out a bare ".app", which has no name to look for inside.
  if (p.size() <= suffix.size() || p.compare(p.size() - suffix.size(), suffix.size(), suffix) != 0 ||
      ::stat(p.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))
    return path;
  const size_t slash = p.rfind('/');
  const std::string name = p.substr(slash == std::string::npos ? 0 : slash + 1);
  return p + "/Contents/MacOS/" + name.substr(0, name.size() - suffix.size());
}

std::string first_existing(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    struct stat sb {};
    if (!c.empty() && ::stat(c.c_str(), &sb) == 0) return c;
  }
  // With none found, the first candidate still comes back, so a path in hand does not mean that it
  // exists.
  return candidates.empty() ? std::string() : candidates.front();
}

std::vector<std::string> brave_program_candidates() {
#ifdef __APPLE__
  return {DEFAULT_BRAVE_PATH, home_dir() + DEFAULT_BRAVE_PATH};
#else
  // Debian's package, then Brave's own, the snap and the flatpak (system-wide or the user's).
  return {DEFAULT_BRAVE_PATH, "/opt/brave.com/brave/brave-browser", "/snap/bin/brave",
          "/var/lib/flatpak/exports/bin/com.brave.Browser",
          home_dir() + "/.local/share/flatpak/exports/bin/com.brave.Browser"};
#endif
}

// A path set by the user wins without a check that it exists; the known places are tried only when
// it is absent, empty or not a string.
std::string brave_path_from(const Json& cfg) {
  if (cfg.is_object()) {
    auto it = cfg.find("brave_path");
    // The app's folder, as the Finder shows it, stands for the program inside it.
    if (it != cfg.end() && it->is_string() && !it->get<std::string>().empty())
      return program_in_app_folder(it->get<std::string>());
  }
  return first_existing(brave_program_candidates());
}

// An empty result stands for a setting that is absent, not a string, or itself empty.
std::string brave_user_data_dir_from(const Json& cfg) {
  if (cfg.is_object()) {
    auto it = cfg.find("brave_user_data_dir");
    if (it != cfg.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

std::string default_brave_user_data_dir() {
#ifdef __APPLE__
  return home_dir() + "/Library/Application Support/BraveSoftware/Brave-Browser";
#else
  // A snap's or a flatpak's Brave keeps its profile in its own box.
  return first_existing({home_dir() + "/.config/BraveSoftware/Brave-Browser",
                         home_dir() + "/snap/brave/current/.config/BraveSoftware/Brave-Browser",
                         home_dir() + "/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"});
#endif
}

namespace {

// Directory holding the running executable (symbolic links resolved).
std::string executable_dir() {
#ifdef __APPLE__
  uint32_t size = 0;
  // The first call, with no buffer, only reports the size needed; the second one fills it.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return ".";
  char resolved[PATH_MAX];
  const std::string exe = realpath(buf.data(), resolved) ? resolved : buf.data();
  return parent_dir(exe);
#else
  std::vector<char> buf(PATH_MAX + 1, '\0');
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), PATH_MAX);
  if (n <= 0) return ".";
  return parent_dir(std::string(buf.data(), static_cast<size_t>(n)));
#endif
}

}  // namespace

std::string resource_dir() {
  const std::string dir = executable_dir();
#ifdef __APPLE__
  // Inside a bundle, "/x/Foo.app/Contents/MacOS" leads to "/x/Foo.app/Contents/Resources".
  if (ends_with(dir, ".app/Contents/MacOS")) return parent_dir(dir) + "/Resources";
#endif
  return dir;
}

std::string houses_path() {
  const std::string dir = executable_dir();
  const std::string beside = dir + "/houses.json";
  // Beside the program (a build tree, a copy with its own table), else where an installation
  // puts it: the bundle's Resources, or <prefix>/share/quorvane-operator beside <prefix>/bin.
  const std::string places[] = {beside, resource_dir() + "/houses.json",
                                parent_dir(dir) + "/share/quorvane-operator/houses.json"};
  // The first readable table wins, so one beside the program overrides an installed one. For a
  // program in /usr/bin the last place is /usr/share/quorvane-operator/houses.json.
  for (const auto& place : places)
    if (::access(place.c_str(), R_OK) == 0) return place;
  // None is readable: the caller still gets a path it can name, and has to expect that opening it
  // fails.
  return beside;
}

}  // namespace quorvane
