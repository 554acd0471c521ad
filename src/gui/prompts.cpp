/*
 * Shows the app's message boxes, questions and save dialog through Qt, and hands addresses and
 * folders to the desktop. Callers go through prompts(), which returns the one shared object that
 * set_prompts can swap. The boxes and dialogs block their caller but keep events running, so a
 * caller must check its own state again afterwards.
 */
#include "prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QUrl>
#include <mutex>

namespace quorvane::gui {
namespace {

// Built on first use and returned by reference, which is what lets set_prompts replace it in
// place.
std::shared_ptr<Prompts>& current() {
  static std::shared_ptr<Prompts> p = std::make_shared<Prompts>();
  return p;
}

}  // namespace

void Prompts::show_box(QWidget* parent, BoxKind kind, const std::string& title, const std::string& text) {
  const QString t = QString::fromStdString(title);
  const QString body = QString::fromStdString(text);
  switch (kind) {
    case BoxKind::Information:
      QMessageBox::information(parent, t, body);
      break;
    case BoxKind::Warning:
      QMessageBox::warning(parent, t, body);
      break;
    case BoxKind::Error:
      QMessageBox::critical(parent, t, body);
      break;
  }
}

bool Prompts::ask(QWidget* parent, const std::string& title, const std::string& text) {
  // The standard buttons with the app's own words: Qt's are English unless its translations
  // are installed and loaded, which a Linux desktop or a bundle may lack.
  QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.button(QMessageBox::Yes)->setText(QString::fromUtf8("Sim"));
  box.button(QMessageBox::No)->setText(QString::fromUtf8("Não"));
  // Enter answers Yes; Escape counts as No, the only button with a rejecting role.
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

bool Prompts::ask_choice(QWidget* parent, const std::string& title, const std::string& text,
                         const std::string& accept, const std::string& reject) {
  QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(QString::fromStdString(accept), QMessageBox::AcceptRole);
  QPushButton* no = box.addButton(QString::fromStdString(reject), QMessageBox::RejectRole);
  // Here both Enter and Escape give `reject`, so accepting takes a deliberate choice.
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  // With custom buttons the value of exec() is not a standard button, so the clicked one is
  // compared instead.
  return box.clickedButton() == yes;
}

void Prompts::open_url(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void Prompts::open_folder(const std::string& path) {
  // fromLocalFile keeps characters such as # or % in a path from being read as parts of an
  // address.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

std::string Prompts::ask_save_path(QWidget* parent, const std::string& title, const std::string& suggested,
                                   const std::string& filter) {
  return QFileDialog::getSaveFileName(parent, QString::fromStdString(title),
                                      QString::fromStdString(suggested), QString::fromStdString(filter))
      .toStdString();
}

Prompts& prompts() { return *current(); }

std::shared_ptr<Prompts> set_prompts(std::shared_ptr<Prompts> p) {
  // A copy, so the old object outlives the swap and the caller can put it back.
  auto prev = current();
  current() = p ? std::move(p) : std::make_shared<Prompts>();
  return prev;
}

}  // namespace quorvane::gui
