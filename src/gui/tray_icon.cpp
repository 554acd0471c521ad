#include "tray_icon.h"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "settings.h"

namespace quorvane::gui {
namespace {

// A filled dot in `colour` on a transparent square, drawn at a size the menu bar scales down.
QIcon dot_icon(const std::string& colour) {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 0, 0, 90), 4));
  p.setBrush(QColor(QString::fromStdString(colour)));
  p.drawEllipse(QRectF(10, 10, 44, 44));
  return QIcon(pixmap);
}

}  // namespace

TrayIcon::TrayIcon(QObject* parent, const std::vector<Action>& actions)
    : icon_(new QSystemTrayIcon(parent)), menu_(new QMenu()) {
  menu_->setObjectName("tray_menu");
  status_ = menu_->addAction(QString::fromUtf8("conectando…"));
  status_->setEnabled(false);
  menu_->addSeparator();
  for (const auto& a : actions) {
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
  icon_->setContextMenu(nullptr);
  delete menu_;
}

void TrayIcon::set_status(const std::string& text, const std::string& colour) {
  status_->setText(QString::fromStdString(text));
  icon_->setToolTip(QString::fromStdString(app_title() + " — " + text));
  if (colour == colour_) return;
  colour_ = colour;
  icon_->setIcon(dot_icon(colour));
}

void TrayIcon::show_notice(const Notice& notice) {
  const QSystemTrayIcon::MessageIcon kind =
      notice.kind == NoticeKind::RunStopped ? QSystemTrayIcon::Critical
      : notice.kind == NoticeKind::CloudOff || notice.kind == NoticeKind::CloudPaused
          ? QSystemTrayIcon::Information
          : QSystemTrayIcon::Warning;
  icon_->showMessage(QString::fromStdString(notice.title), QString::fromStdString(notice.text), kind);
}

}  // namespace quorvane::gui
