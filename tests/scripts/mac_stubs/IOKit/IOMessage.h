// Stand-in for Apple's IOKit/IOMessage.h (the power messages), with the SDK's values, for the
// syntax check on Linux. Not for building.
#pragma once
#include <stdint.h>

// iokit_common_msg(m): sys_iokit (0x38 << 26) | sub_iokit_common (0) | m
#define iokit_common_msg(message) ((uint32_t)(0xE0000000u | (message)))
#define kIOMessageCanSystemSleep iokit_common_msg(0x270)
#define kIOMessageSystemWillSleep iokit_common_msg(0x280)
#define kIOMessageSystemHasPoweredOn iokit_common_msg(0x300)
