/*
 * Builds a non-modal report window and fills it from worker threads. Opening it starts no check: a
 * caller runs start_worker() for the full diagnostic, while the page button sends the page check
 * down the same path. A worker is handed a log callback that posts its line through the window's
 * UiPoster, and append_line() then writes it on the UI thread. A worker may still hold the poster
 * when the window goes, so the destructor detaches it first.
 */
#include "diagnostic_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <thread>

#include "config.h"
#include "gui_style.h"
#include "page_check_run.h"
#include "settings.h"

namespace quorvane::gui {
namespace {

// mut leaves the switch and shares the final return, which also gives a value outside the
// enumeration a colour, so the result is never null.
const char* colour_of(ReportStyle s) {
  switch (s) {
    case ReportStyle::ok:
      return GREEN;
    case ReportStyle::warn:
      return AMBER;
    case ReportStyle::err:
      return RED;
    case ReportStyle::hl:
      return SKY;
    case ReportStyle::mut:
      break;
  }
  return SLATE;
}

// The page check for the window: the same list as `quorvane-operator --check`.
void page_check_worker(const ReportLog& log) {
  log("", ReportStyle::mut);
  log("Verificando a página do jogo (sem tocar em nada)…", ReportStyle::hl);
  std::string refusal;
  // Runs on the worker thread, so a slow check does not hold up the window. An empty result means
  // there is no list to show: refusal then carries the reason, and the report ends with it,
  // without a verdict.
  const auto r = window_page_check(load_config(), refusal);
  if (!r) {
    log("  ✗ " + refusal, ReportStyle::err);
    return;
  }
  for (const auto& line : r->check.lines)
    log(check_line_text(line), line.mark == CheckLine::Mark::found     ? ReportStyle::ok
                               : line.mark == CheckLine::Mark::missing ? ReportStyle::err
                                                                       : ReportStyle::warn);
  log(r->check.passed() ? "resultado: a página tem tudo que a aposta precisa."
                        : "resultado: falta o que a aposta precisa → o operator não apostaria nesta página.",
      r->check.passed() ? ReportStyle::ok : ReportStyle::err);
}

}  // namespace

DiagnosticWindow::DiagnosticWindow(QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("DiagnosticWindow");
  setModal(false);
  setWindowTitle(QString::fromStdString("🩺 Diagnóstico — " + app_title()));
  resize(640, 480);
  paint_window_background(this);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(14, 14, 14, 14);
  col->setSpacing(0);

  auto* heading = new QLabel(QString::fromUtf8("🩺 Diagnóstico"), this);
  style_label(heading, SKY, make_font(DISPLAY_FONT, 14, true));
  col->addWidget(heading);

  auto* intro = new QLabel(
      QString::fromUtf8("Verifica se o Brave está abrindo o Aviator do jeito que o operator precisa."), this);
  style_label(intro, MUTED, make_font(TEXT_FONT, 10));
  intro->setWordWrap(true);
  intro->setMaximumWidth(600);
  intro->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  col->addSpacing(2);
  col->addWidget(intro);
  col->addSpacing(10);

  report_ = new QTextEdit(this);
  report_->setObjectName("report");
  report_->setAcceptRichText(false);
  // With undo on, the document would keep undo steps for the appended lines as long as the window
  // is open.
  report_->setUndoRedoEnabled(false);
  report_->setLineWrapMode(QTextEdit::WidgetWidth);
  report_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  report_->setFont(make_font(REPORT_FONT, 11));
  // A bar that is there from the start keeps the wrap width constant; one appearing at the first
  // overflow would reflow the whole report.
  report_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  report_->setStyleSheet(QString("QTextEdit { background-color: %1; color: %2; border: 1px solid %3; }")
                             .arg(PANEL, TEXT, SECONDARY));
  report_->document()->setDocumentMargin(10);
  col->addWidget(report_, 1);

  col->addSpacing(10);
  auto* row = new QHBoxLayout();
  auto* check_button = new QPushButton(QString::fromUtf8("Verificar a página"), this);
  check_button->setObjectName("checkPage");
  style_button(check_button, SECONDARY, make_font(TEXT_FONT, 11), 14, 4);
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter could then press one of
  // them.
  check_button->setAutoDefault(false);
  connect(check_button, &QPushButton::clicked, this, [this] { start_worker(page_check_worker); });
  row->addWidget(check_button);
  row->addStretch(1);
  auto* close_button = new QPushButton("Fechar", this);
  style_button(close_button, SECONDARY, make_font(TEXT_FONT, 11), 14, 4);
  close_button->setAutoDefault(false);
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);
  row->addWidget(close_button);
  col->addLayout(row);

  poster_ = UiPoster::create(this);
}

DiagnosticWindow::~DiagnosticWindow() { poster_->detach(); }

void DiagnosticWindow::log(const std::string& line, ReportStyle tag) {
  poster_->post([this, line, tag] { append_line(line, tag); });
}

void DiagnosticWindow::append_line(const std::string& line, ReportStyle tag) {
  QTextCharFormat fmt;
  fmt.setForeground(QColor(colour_of(tag)));
  QFont f = make_font(REPORT_FONT, 11, tag == ReportStyle::hl);
  fmt.setFont(f);
  // A cursor of its own, so writing at the end leaves the text the user has selected for copying
  // as it is.
  QTextCursor c(report_->document());
  c.movePosition(QTextCursor::End);
  c.insertText(QString::fromStdString(line) + "\n", fmt);
  report_->verticalScrollBar()->setValue(report_->verticalScrollBar()->maximum());
}

void DiagnosticWindow::start_worker() { start_worker(diagnostic_worker); }

void DiagnosticWindow::start_worker(std::function<void(const ReportLog&)> body) {
  // The thread is detached and nobody joins it, so it takes a copy of the pointer instead of
  // reading the member, which goes with the window.
  auto poster = poster_;
  // The worker keeps only the poster: it never reaches the window once it is closed.
  std::thread([poster, body = std::move(body), self = this] {
    body([poster, self](const std::string& line, ReportStyle tag) {
      poster->post([self, line, tag] { self->append_line(line, tag); });
    });
  }).detach();
}

}  // namespace quorvane::gui
