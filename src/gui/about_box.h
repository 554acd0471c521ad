// The About box: title, tagline, running version, client and cloud address.
#pragma once

#include <QDialog>
#include <functional>

#include "plain_text.h"

namespace quorvane::gui {

class AboutBox : public QDialog {
  Q_OBJECT

 public:
  // A non-modal child window of `parent`, deleted when closed. "🔄 Buscar atualizações"
  // closes the box and then calls `check_for_updates`.
  AboutBox(QWidget* parent, const Json& cfg, std::function<void()> check_for_updates);
};

}  // namespace quorvane::gui
