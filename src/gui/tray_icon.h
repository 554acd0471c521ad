// The tray icon (the menu bar's, on macOS): the app's mark holding the status pill's colour (on
// macOS a template image that the menu bar tints, the status then only in the menu's first line
// and the tool tip), a menu with the window's actions, and the desktop notifications.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "run_notices.h"

class QMenu;
class QSystemTrayIcon;
class QAction;

namespace quorvane::gui {

class TrayIcon {
 public:
  struct Action {
    QString text;
    std::function<void()> run;
    QAction* shown = nullptr;  // an action of the caller's own, shown as it is (a tick, say)
  };
  // `actions` fill the menu in order (an empty text and no `shown` is a separator). `parent`
  // owns the icon.
  TrayIcon(QObject* parent, const std::vector<Action>& actions);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The pill's text and colour ("#rrggbb"): the dot, the menu's first line and the tool tip.
  void set_status(const std::string& text, const std::string& colour);
  // A desktop notification: QSystemTrayIcon::showMessage, or on Linux without a tray the
  // desktop's notification service (desktop_notices.h).
  void show_notice(const Notice& notice);

  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_; }
  const std::string& colour() const { return colour_; }

 private:
  QSystemTrayIcon* icon_;
  QMenu* menu_;
  QAction* status_;
  std::string colour_;
};

}  // namespace quorvane::gui
