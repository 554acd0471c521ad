// The diagnostic window: a report area fed by its own diagnostic worker.
#pragma once

#include <QDialog>
#include <string>

#include "diagnostic.h"
#include "ui_poster.h"

class QTextEdit;

namespace quorvane::gui {

class DiagnosticWindow : public QDialog {
  Q_OBJECT

 public:
  // A non-modal child window of `parent`, deleted when closed.
  explicit DiagnosticWindow(QWidget* parent);
  ~DiagnosticWindow() override;

  // Appends one report line and scrolls to the end. Callable from any thread: the append
  // runs on the UI thread; once the window is closed the line is dropped.
  void log(const std::string& line, ReportStyle tag = ReportStyle::mut);

  // Starts the diagnostic worker on a background thread of its own; returns at once.
  void start_worker();
  // The same, with another body (tests).
  void start_worker(std::function<void(const ReportLog&)> body);

  QTextEdit* report_area() const { return report_; }

 private:
  void append_line(const std::string& line, ReportStyle tag);
  QTextEdit* report_;
  UiPosterPtr poster_;
};

}  // namespace quorvane::gui
