// Stand-in for the part of Apple's libproc.h the C++ files use, with the SDK's signature, for the
// syntax check on Linux. Not for building.
#pragma once
#include <stdint.h>

#define PROC_PIDPATHINFO_MAXSIZE (4 * 1024)

extern "C" int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
