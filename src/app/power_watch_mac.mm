// macOS: the run's activity (no App Nap) and the system's sleep and wake, through IOKit's
// power notifications, which reach a terminal program as well as the window.
#include "power_watch.h"

#import <Foundation/Foundation.h>
#include <IOKit/IOMessage.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

#include <atomic>
#include <future>
#include <thread>

namespace quorvane {

struct PowerWatch::Impl {
  std::function<void()> on_wake;
  id<NSObject> activity = nil;
  io_connect_t root_port = MACH_PORT_NULL;
  IONotificationPortRef notify_port = nullptr;
  io_object_t notifier = 0;
  CFRunLoopRef loop = nullptr;
  std::atomic<bool> quit{false};
  std::thread thread;

  static void on_power(void* refcon, io_service_t, natural_t type, void* arg) {
    auto* self = static_cast<Impl*>(refcon);
    switch (type) {
      case kIOMessageCanSystemSleep:
      case kIOMessageSystemWillSleep:
        // Never hold the sleep back: the run notices the wake and rebuilds its connections.
        IOAllowPowerChange(self->root_port, reinterpret_cast<long>(arg));
        break;
      case kIOMessageSystemHasPoweredOn:
        if (self->on_wake) self->on_wake();
        break;
      default:
        break;
    }
  }
};

PowerWatch::PowerWatch(std::function<void()> on_wake) : impl_(std::make_unique<Impl>()) {
  impl_->on_wake = std::move(on_wake);
  @autoreleasepool {
    impl_->activity = [[NSProcessInfo processInfo]
        beginActivityWithOptions:NSActivityUserInitiatedAllowingIdleSystemSleep | NSActivityLatencyCritical
                          reason:@"Quorvane Operator: rodada em andamento"];
    [impl_->activity retain];
  }
  Impl* im = impl_.get();
  im->root_port = IORegisterForSystemPower(im, &im->notify_port, &Impl::on_power, &im->notifier);
  if (im->root_port == MACH_PORT_NULL) return;  // no wake calls; the clock checks remain
  std::promise<CFRunLoopRef> started;
  auto loop = started.get_future();
  im->thread = std::thread([im, &started] {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddSource(rl, IONotificationPortGetRunLoopSource(im->notify_port), kCFRunLoopDefaultMode);
    started.set_value(rl);
    // In short turns, so that a stop asked before the loop first ran is never lost.
    while (!im->quit) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.5, false);
  });
  im->loop = loop.get();
}

PowerWatch::~PowerWatch() {
  Impl* im = impl_.get();
  if (im->loop) {
    im->quit = true;
    CFRunLoopStop(im->loop);
    if (im->thread.joinable()) im->thread.join();
  }
  if (im->root_port != MACH_PORT_NULL) {
    IODeregisterForSystemPower(&im->notifier);
    IOServiceClose(im->root_port);
    IONotificationPortDestroy(im->notify_port);
  }
  if (im->activity) {
    [[NSProcessInfo processInfo] endActivity:im->activity];
    [im->activity release];
  }
}

}  // namespace quorvane
