// Stand-in for the part of Apple's IOKit/pwr_mgt/IOPMLib.h the Objective-C++ files use, with the
// SDK's types and signatures, for the syntax check on Linux. Not for building.
#pragma once
#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>

typedef unsigned int natural_t;
typedef natural_t mach_port_t;
typedef int kern_return_t;
typedef kern_return_t IOReturn;
typedef mach_port_t io_object_t;
typedef io_object_t io_connect_t;
typedef io_object_t io_service_t;
typedef struct IONotificationPort* IONotificationPortRef;
typedef void (*IOServiceInterestCallback)(void* refcon, io_service_t service, uint32_t messageType,
                                          void* messageArgument);
#define MACH_PORT_NULL ((mach_port_t)0)

#ifdef __cplusplus
extern "C" {
#endif
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier);
IOReturn IODeregisterForSystemPower(io_object_t* notifier);
IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID);
kern_return_t IOServiceClose(io_connect_t connect);
void IONotificationPortDestroy(IONotificationPortRef notify);
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
#ifdef __cplusplus
}
#endif
