// The app's own message boxes, as a person sees them under the offscreen platform: a yes/no
// question reads "Sim"/"Não" in the otherwise Portuguese app, and answers as clicked.
#include "prompts.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "gui_test_support.h"

namespace quorvane::test {
namespace {

// Asks the standard prompts' yes/no question; once the box is up, records its buttons' texts
// and clicks the one reading `click`.
bool ask_and_click(const QString& click, QStringList* seen) {
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    poll.stop();
    seen->clear();
    QAbstractButton* target = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      seen->append(b->text());
      if (b->text() == click) target = b;
    }
    if (target)
      target->click();
    else
      box->reject();
  });
  poll.start();
  gui::Prompts standard;
  return standard.ask(nullptr, "Quorvane", "Verificar agora?");
}

TEST(Prompts, YesNoQuestionsReadSimAndNao) {
  QStringList seen;
  EXPECT_TRUE(ask_and_click("Sim", &seen));
  seen.sort();
  EXPECT_EQ(seen, QStringList({QString::fromUtf8("Não"), "Sim"}));
  EXPECT_FALSE(ask_and_click(QString::fromUtf8("Não"), &seen));
}

}  // namespace
}  // namespace quorvane::test
