// Notifications through the desktop's own notification service, for a Linux desktop with no
// tray to show them (GNOME has none): the Notify method of org.freedesktop.Notifications on the
// session bus. Linux only; elsewhere the tray icon shows them.
#pragma once

#include "run_notices.h"

namespace quorvane::gui {

// Sends `notice` to the notification service without waiting for its answer (the UI thread
// never blocks on the bus). False when there is no session bus to send it on.
bool send_desktop_notice(const Notice& notice);

}  // namespace quorvane::gui
