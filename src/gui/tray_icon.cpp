/*
 * Builds the tray icon and its menu from a list of actions, then mirrors the status into both and
 * raises notifications. The constructor takes its first look from set_status(), so the icon has an
 * image before it is shown. The destructor still uses the icon, so its parent must outlive this
 * object.
 */
#include "tray_icon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app_icon.h"
#include "settings.h"
#if defined(Q_OS_LINUX)
#include "desktop_notices.h"
#endif

namespace quorvane::gui {

TrayIcon::TrayIcon(QObject* parent, const std::vector<Action>& actions)
    : icon_(new QSystemTrayIcon(parent)), menu_(new QMenu()) {
  menu_->setObjectName("tray_menu");
  status_ = menu_->addAction(QString::fromUtf8("conectando…"));
  status_->setEnabled(false);
  menu_->addSeparator();
  for (const auto& a : actions) {
    // Tested before the text, so a shown action with an empty text is not taken for a separator.
    if (a.shown) {
      menu_->addAction(a.shown);
      continue;
    }
    if (a.text.isEmpty()) {
      menu_->addSeparator();
      continue;
    }
    QAction* item = menu_->addAction(a.text);
    auto run = a.run;
    QObject::connect(item, &QAction::triggered, icon_, [run] { run(); });
  }
  icon_->setContextMenu(menu_);
  set_status("conectando…", "#94a3b8");
  // Shown where the desktop has a tray; notifications need the icon to be visible.
  if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
}

TrayIcon::~TrayIcon() {
  icon_->hide();
  // Detached first, so the icon keeps no pointer to the menu, which has no parent to delete it.
  icon_->setContextMenu(nullptr);
  delete menu_;
}

void TrayIcon::set_status(const std::string& text, const std::string& colour) {
  status_->setText(QString::fromStdString(text));
  icon_->setToolTip(QString::fromStdString(app_title() + " — " + text));
  // Empty until the constructor's call, which therefore draws the icon; a repeated colour changes
  // only the texts.
  if (colour == colour_) return;
  colour_ = colour;
  icon_->setIcon(tray_icon_for(colour));
}

void TrayIcon::show_notice(const Notice& notice) {
#if defined(Q_OS_LINUX)
  // A desktop without a tray (GNOME) shows no tray message: its notification service does.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    send_desktop_notice(notice);
    return;
  }
#endif
  const QSystemTrayIcon::MessageIcon kind =
      notice.kind == NoticeKind::RunStopped ? QSystemTrayIcon::Critical
      : notice.kind == NoticeKind::CloudOff || notice.kind == NoticeKind::CloudPaused
          ? QSystemTrayIcon::Information
          : QSystemTrayIcon::Warning;
  icon_->showMessage(QString::fromStdString(notice.title), QString::fromStdString(notice.text), kind);
}

}  // namespace quorvane::gui
