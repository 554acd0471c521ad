// own_network <test> [arguments...]: runs a test in a network namespace of its own, with a
// loopback of its own, so that tests using the browser's fixed DevTools port 9222 can run side
// by side. As root the namespace is made directly; otherwise inside a new user namespace,
// where the system allows them. The test finds QUORVANE_OWN_NETWORK=1 in its environment:
// port 9222 is its alone, and it needs no lock shared with other processes.
//
// Exit status 125 when no namespace can be made; the test's own status otherwise.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A new network namespace for this process; inside a new user namespace that keeps our own
// user and group ids when we may not make one directly.
bool enter_own_network(std::string& why) {
  if (::unshare(CLONE_NEWNET) == 0) return true;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    why = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  if (!write_text("/proc/self/setgroups", "deny") ||
      !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
      !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
    why = std::string("user namespace id maps: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// A new namespace's loopback starts down.
bool loopback_up(std::string& why) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  if (!ok) why = std::string("loopback up: ") + std::strerror(errno);
  ::close(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: own_network <program> [arguments...]\n");
    return 2;
  }
  std::string why;
  if (!enter_own_network(why) || !loopback_up(why)) {
    std::fprintf(stderr, "own_network: cannot give the test a network of its own (%s)\n", why.c_str());
    return 125;
  }
  ::setenv("QUORVANE_OWN_NETWORK", "1", 1);
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "own_network: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
