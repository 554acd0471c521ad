// Stand-in for the part of Apple's mach-o/dyld.h the C++ files use, with the SDK's signature, for
// the syntax check on Linux. Not for building.
#pragma once
#include <stdint.h>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
