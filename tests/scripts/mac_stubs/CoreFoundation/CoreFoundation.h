// Stand-in for the part of Apple's CoreFoundation the Objective-C++ files use, with the SDK's
// signatures, for the syntax check on Linux (GNUstep has no CoreFoundation package here). Not
// for building.
#pragma once
#include <stdint.h>

typedef unsigned char Boolean;
typedef double CFTimeInterval;
typedef const struct __CFString* CFStringRef;
typedef CFStringRef CFRunLoopMode;
typedef struct __CFRunLoop* CFRunLoopRef;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
typedef int32_t CFRunLoopRunResult;

#ifdef __cplusplus
extern "C" {
#endif
extern const CFRunLoopMode kCFRunLoopDefaultMode;
CFRunLoopRef CFRunLoopGetCurrent(void);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
void CFRunLoopStop(CFRunLoopRef rl);
#ifdef __cplusplus
}
#endif
