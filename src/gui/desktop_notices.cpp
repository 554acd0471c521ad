#include "desktop_notices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "settings.h"

namespace quorvane::gui {

bool send_desktop_notice(const Notice& notice) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "org.freedesktop.Notifications", "Notify");
  // Urgency: 1 normal, 2 critical (the service keeps a critical one until it is read).
  QVariantMap hints;
  hints.insert("urgency", QVariant::fromValue<uchar>(notice.kind == NoticeKind::RunStopped ? 2 : 1));
  call << QString::fromStdString(app_title())  // app_name
       << 0u                                   // replaces_id: a new notification
       << QString("dialog-warning")            // app_icon, from the desktop's icon theme
       << QString::fromStdString(notice.title) << QString::fromStdString(notice.text) << QStringList()
       << hints << -1;  // expire_timeout: the service's own
  return bus.send(call);
}

}  // namespace quorvane::gui
