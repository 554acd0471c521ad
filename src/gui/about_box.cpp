/*
 * Builds the whole About box in its constructor: a column of title, tagline, version panel, client
 * and cloud lines, then a row of buttons. The configuration is read once here, so later changes to
 * it do not reach an open box. After that only the two buttons act, and both close the box.
 */
#include "about_box.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "gui_style.h"
#include "settings.h"

namespace quorvane::gui {

AboutBox::AboutBox(QWidget* parent, const Json& cfg, std::function<void()> check_for_updates)
    : QDialog(parent) {
  // Closing also deletes the object, so it must be created with new, and a plain pointer to it is
  // invalid after closing.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("AboutBox");
  setModal(false);
  setWindowTitle(QString::fromStdString("Sobre o " + app_title()));
  setFixedSize(420, 280);
  paint_window_background(this);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(0);

  auto* title = new QLabel(QString::fromStdString("🤖 " + app_title()), this);
  style_label(title, TEXT, make_font(DISPLAY_FONT, 18, true));
  col->addWidget(title);

  auto* tagline = new QLabel(QString::fromUtf8("Auto-click local pra estratégias da cloud"), this);
  style_label(tagline, MUTED, make_font(TEXT_FONT, 11));
  col->addSpacing(2);
  col->addWidget(tagline);
  col->addSpacing(14);

  auto* panel = new QFrame(this);
  panel->setObjectName("version_panel");
  panel->setStyleSheet(
      QString("#version_panel { background-color: %1; border: 1px solid %2; }").arg(PANEL, SECONDARY));
  auto* prow = new QHBoxLayout(panel);
  prow->setContentsMargins(12, 10, 12, 10);
  prow->setSpacing(0);
  auto* current = new QLabel(QString::fromUtf8("Versão atual: "), panel);
  current->setFont(make_font(TEXT_FONT, 12));
  current->setStyleSheet(QString("color: %1; background-color: %2;").arg(MUTED, PANEL));
  auto* version = new QLabel(QString::fromStdString("v" + VERSION), panel);
  version->setObjectName("version");
  version->setFont(make_font(MONO_FONT, 13, true));
  version->setStyleSheet(QString("color: %1; background-color: %2;").arg(VIOLET, PANEL));
  prow->addWidget(current);
  prow->addWidget(version);
  prow->addStretch(1);
  col->addWidget(panel);
  col->addSpacing(14);

  const std::string client = cfg.contains("client_name") ? plain(cfg["client_name"]) : "?";
  auto* client_label = new QLabel(QString::fromStdString("Cliente: " + client), this);
  // QLabel would otherwise detect rich text and render tags found in a configured name.
  client_label->setTextFormat(Qt::PlainText);
  style_label(client_label, MUTED, make_font(TEXT_FONT, 11));
  col->addWidget(client_label);
  col->addSpacing(4);

  // A configuration without the address shows the built-in default, whereas a missing client name
  // shows "?".
  const std::string cloud = cfg.contains("cloud_url") ? plain(cfg["cloud_url"]) : DEFAULT_CLOUD_URL;
  auto* cloud_label = new QLabel(QString::fromStdString("Cloud: " + cloud), this);
  cloud_label->setTextFormat(Qt::PlainText);
  style_label(cloud_label, MUTED, make_font(TEXT_FONT, 10));
  col->addWidget(cloud_label);
  col->addSpacing(14);

  auto* row = new QHBoxLayout();
  auto* update = new QPushButton(QString::fromUtf8("🔄 Buscar atualizações"), this);
  style_button(update, PURPLE, make_font(TEXT_FONT, 11, true), 14, 6);
  // Push buttons in a dialog are auto-default, so Enter could otherwise press this one.
  update->setAutoDefault(false);
  auto* close_button = new QPushButton("Fechar", this);
  style_button(close_button, SECONDARY, make_font(TEXT_FONT, 11), 14, 6);
  close_button->setAutoDefault(false);
  row->addWidget(update);
  row->addStretch(1);
  row->addWidget(close_button);
  col->addLayout(row);
  // Takes up what is left of the fixed height, keeping the rows packed at the top.
  col->addStretch(1);

  connect(close_button, &QPushButton::clicked, this, &QWidget::close);
  // The callback is captured by value because the constructor's parameter is gone by the time of
  // the click. Deletion on close is deferred to the event loop, so the lambda can still use its
  // captures after close().
  connect(update, &QPushButton::clicked, this, [this, check_for_updates] {
    close();
    // The box is gone before the update check shows anything.
    if (check_for_updates) check_for_updates();
  });
}

}  // namespace quorvane::gui
