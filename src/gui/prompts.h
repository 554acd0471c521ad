// Message boxes and opening an address in the user's browser, behind one seam so tests can
// answer the boxes and see the addresses without a real browser.
#pragma once

#include <memory>
#include <string>

class QWidget;

namespace quorvane::gui {

enum class BoxKind { Information, Warning, Error };

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A modal box with one button, owned by `parent`; returns when it is dismissed.
  virtual void show_box(QWidget* parent, BoxKind kind, const std::string& title, const std::string& text);
  // A modal yes/no question; true for Yes.
  virtual bool ask(QWidget* parent, const std::string& title, const std::string& text);
  // A modal question whose two buttons are named `accept` and `reject`; true for `accept`.
  virtual bool ask_choice(QWidget* parent, const std::string& title, const std::string& text,
                          const std::string& accept, const std::string& reject);
  // Hands `url` to the user's default web browser; whether it started is not known.
  virtual void open_url(const std::string& url);
  // Shows the folder at `path` in the system's file manager.
  virtual void open_folder(const std::string& path);
  // A save dialog that offers `suggested` (a path); returns the path chosen, empty when cancelled.
  virtual std::string ask_save_path(QWidget* parent, const std::string& title, const std::string& suggested,
                                    const std::string& filter);
};

// The process's prompts: the platform's standard boxes unless a test put others in place.
Prompts& prompts();
// Replaces the prompts (nullptr restores the standard ones); returns the previous ones.
std::shared_ptr<Prompts> set_prompts(std::shared_ptr<Prompts> p);

}  // namespace quorvane::gui
