#include "gui_style.h"

#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace quorvane::gui {

void install_font_substitutes() {
  const QStringList sans = {"Helvetica Neue", "Helvetica",       "Inter", "Noto Sans",
                            "DejaVu Sans",    "Liberation Sans", "Arial"};
  const QStringList mono = {"Menlo",           "Monaco",     "SF Mono", "Noto Sans Mono", "DejaVu Sans Mono",
                            "Liberation Mono", "Courier New"};
  QFont::insertSubstitutions(DISPLAY_FONT, sans);
  QFont::insertSubstitutions(TEXT_FONT, sans);
  QFont::insertSubstitutions(MONO_FONT, mono);
  QStringList report_mono = mono;
  report_mono.removeAll("SF Mono");
  QFont::insertSubstitutions(REPORT_FONT, report_mono);
}

QFont make_font(const char* family, int points, bool bold) {
  QFont f(QString::fromUtf8(family));
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  // Sizes are those of the design, made on macOS, where a point is one logical pixel; the
  // same pixel size elsewhere keeps the fixed-size windows' contents fitting.
  f.setPixelSize(points);
  const QString fam = QString::fromUtf8(family);
  const bool mono = fam == MONO_FONT || fam == REPORT_FONT;
  f.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
  if (mono) f.setFixedPitch(true);
  return f;
}

void style_button(QPushButton* button, const char* face, const QFont& font, int pad_x, int pad_y,
                  const char* text_colour, const char* hover) {
  button->setFont(font);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // A one-pixel surround in the face colour stands in for the focus ring, so focus never
  // changes the button's size or look.
  button->setStyleSheet(QString("QPushButton { background-color: %1; color: %2; border: 1px solid %1;"
                                " border-radius: 0px; padding: %3px %4px; }"
                                "QPushButton:hover { background-color: %5; border-color: %5; }"
                                "QPushButton:pressed { color: %2; }"
                                "QPushButton:focus { outline: none; }")
                            .arg(face, text_colour)
                            .arg(pad_y)
                            .arg(pad_x)
                            .arg(hover ? hover : face));
}

void paint_window_background(QWidget* window) {
  QPalette pal = window->palette();
  pal.setColor(QPalette::Window, QColor(BG));
  window->setPalette(pal);
  window->setAutoFillBackground(true);
}

void style_label(QWidget* label, const char* colour, const QFont& font) {
  label->setFont(font);
  label->setStyleSheet(QString("color: %1; background-color: %2;").arg(colour, BG));
}

}  // namespace quorvane::gui
