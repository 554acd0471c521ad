// Which program listens on a local TCP port: for telling the user who holds the DevTools port.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quorvane {

struct PortOwner {
  pid_t pid = 0;     // 0 when the port is listened on but its process is not ours to see
  std::string name;  // the program's name, "?" when unknown
};

// The process listening on TCP `port` of this machine, or none when nothing listens.
std::optional<PortOwner> port_owner(int port);

}  // namespace quorvane
