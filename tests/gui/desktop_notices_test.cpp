// Notifications on a Linux desktop without a tray: each one reaches the desktop's notification
// service. A stand-in service owns org.freedesktop.Notifications on a private session bus (a
// dbus-daemon of the test's own) and records the Notify calls that arrive.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "gui_test_support.h"
#include "settings.h"
#include "tray_icon.h"

namespace quorvane::test {
namespace {

// Answers Notify as a notification service does (with the new notification's id) and keeps
// each call's arguments.
class StandInNotifications : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.interface() != "org.freedesktop.Notifications" || m.member() != "Notify") return false;
    calls.push_back(m.arguments());
    bus.send(m.createReply(QVariant::fromValue(static_cast<uint>(calls.size()))));
    return true;
  }
  std::vector<QList<QVariant>> calls;
};

// A session bus of the test's own, ended by its process id when the test ends.
class PrivateBus {
 public:
  PrivateBus() {
    write_file(dir_.file("bus.conf"),
               R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
                   dir_.path() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    daemon_.start("dbus-daemon", {"--nofork", "--print-address",
                                  "--config-file=" + QString::fromStdString(dir_.file("bus.conf"))});
    if (!daemon_.waitForStarted(10000)) return;
    while (address_.isEmpty() && daemon_.state() == QProcess::Running && daemon_.waitForReadyRead(10000))
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();  // SIGTERM to the daemon's own id
    if (!daemon_.waitForFinished(10000)) daemon_.kill();
    daemon_.waitForFinished(10000);
  }
  const QString& address() const { return address_; }

 private:
  TempDir dir_;
  QProcess daemon_;
  QString address_;
};

TEST(DesktopNotices, WithoutATrayEachNoticeReachesTheNotificationService) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "no dbus-daemon";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty());
  // The process's session bus is the private one: set before anything here opens it.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8().constData(), 1);

  StandInNotifications service;
  {
    QDBusConnection stand_in = QDBusConnection::connectToBus(bus.address(), "stand-in");
    ASSERT_TRUE(stand_in.isConnected()) << stand_in.lastError().message().toStdString();
    ASSERT_TRUE(stand_in.registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(stand_in.registerVirtualObject("/org/freedesktop/Notifications", &service));
  }

  QObject owner;
  gui::TrayIcon tray(&owner, {});
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());

  struct Case {
    Notice notice;
    uchar urgency;  // 2: critical, kept until read
  };
  const std::vector<Case> cases = {
      {{NoticeKind::RunStopped, "Operator parou", "ERRO: a cloud recusou a key"}, 2},
      {{NoticeKind::BetRefused, "Aposta recusada",
        "⚠️ a casa recusou a aposta de P1 (saldo insuficiente) → não conta"},
       1},
      {{NoticeKind::CloudPaused, "Cloud pausou o operator", "Motivo: manutenção"}, 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Notice& n = cases[i].notice;
    SCOPED_TRACE(n.title);
    tray.show_notice(n);
    ASSERT_TRUE(wait_until([&] { return service.calls.size() > i; }));
    const QList<QVariant>& args = service.calls[i];
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString().toStdString(), app_title());
    EXPECT_EQ(args[3].toString().toStdString(), n.title);
    EXPECT_EQ(args[4].toString().toStdString(), n.text);
    const QVariantMap hints = qdbus_cast<QVariantMap>(args[6]);  // a{sv}, as the bus carries it
    EXPECT_EQ(hints.value("urgency").value<uchar>(), cases[i].urgency);
  }

  QDBusConnection::connectToBus(bus.address(), "stand-in").unregisterObject("/org/freedesktop/Notifications");
  QDBusConnection::disconnectFromBus("stand-in");
}

}  // namespace
}  // namespace quorvane::test
