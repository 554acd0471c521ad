/*
 * Finds the process that listens on a local TCP port, by a different route on each platform. On
 * macOS it reads the field output of lsof. Elsewhere it first gathers the inodes of listening
 * sockets from the kernel's TCP tables, then walks the descriptors under /proc until one links to
 * such an inode. With no listening inode there is no owner, while an inode whose holder cannot be
 * found still gives an owner, with pid 0.
 */
#include "port_owner.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quorvane {
namespace {

#ifndef __APPLE__
// Socket inodes listening on `port`, from the kernel's tables of this network namespace.
std::vector<std::string> listening_inodes(int port) {
  std::vector<std::string> out;
  char hex_port[8];
  // The tables write a port as four upper-case hex digits, so 9222 is looked up as "2406" and
  // compared as text.
  std::snprintf(hex_port, sizeof hex_port, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retrans, uid, timeout, inode;
      if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >> inode))
        continue;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || local.substr(colon + 1) != hex_port) continue;
      if (state == "0A") out.push_back(inode);  // LISTEN
    }
  }
  return out;
}

std::string read_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "?" : name;
}
#endif

}  // namespace

std::optional<PortOwner> port_owner(int port) {
#ifdef __APPLE__
  // lsof ships with macOS; the command line is fixed text and a number.
  const std::string cmd =
      "/usr/sbin/lsof -nP -iTCP:" + std::to_string(port) + " -sTCP:LISTEN -Fpc 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::optional<PortOwner> owner;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string field(buf);
    while (!field.empty() && (field.back() == '\n' || field.back() == '\r')) field.pop_back();
    if (field.size() < 2) continue;
    // lsof prints a process's "p" line before its "c" line, so the pid creates the owner and the
    // name then fills the "?". Later processes change neither.
    if (field[0] == 'p' && !owner) owner = PortOwner{static_cast<pid_t>(std::atoi(field.c_str() + 1)), "?"};
    if (field[0] == 'c' && owner && owner->name == "?") owner->name = field.substr(1);
  }
  ::pclose(p);
  return owner;
#else
  const std::vector<std::string> inodes = listening_inodes(port);
  if (inodes.empty()) return std::nullopt;
  DIR* proc = ::opendir("/proc");
  if (!proc) return PortOwner{0, "?"};
  std::optional<PortOwner> owner;
  while (dirent* d = ::readdir(proc)) {
    // Entries of /proc that are not processes have no leading digits, so atoi gives 0 and they are
    // passed over.
    const pid_t pid = static_cast<pid_t>(std::atoi(d->d_name));
    if (pid <= 0) continue;
    const std::string fd_dir = std::string("/proc/") + d->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    // Another user's descriptors usually cannot be opened without privileges, and a process may
    // exit during the walk; both are skipped.
    if (!fds) continue;
    while (dirent* f = ::readdir(fds)) {
      char target[128];
      const std::string link = fd_dir + "/" + f->d_name;
      // readlink writes no terminating zero, so the text is built from the returned length.
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string t(target, static_cast<size_t>(n));
      for (const auto& inode : inodes)
        if (t == "socket:[" + inode + "]") owner = PortOwner{pid, read_name(pid)};
      if (owner) break;
    }
    ::closedir(fds);
    if (owner) break;
  }
  ::closedir(proc);
  return owner ? owner : PortOwner{0, "?"};
#endif
}

}  // namespace quorvane
