/*
 * Gives the app its look in two layers: settings for the whole application (font substitutes and
 * one style sheet) and helpers that style single widgets and charts as windows are built.
 * make_font() supplies the fonts of the chart helpers, and callers pass its fonts to
 * style_button() and style_label(). A sheet set on a widget wins over the application's, so those
 * two can depart from the common look without changing it.
 */
#include "gui_style.h"

#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QLegend>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace quorvane::gui {

// Qt tries a family's list in order when that family is not installed, so the order is the order
// of preference. Run this before the windows are built, so that their fonts resolve through the
// lists from the start.
void install_font_substitutes() {
  const QStringList sans = {"Helvetica Neue", "Helvetica",       "Inter", "Noto Sans",
                            "DejaVu Sans",    "Liberation Sans", "Arial"};
  const QStringList mono = {"Menlo",           "Monaco",     "SF Mono", "Noto Sans Mono", "DejaVu Sans Mono",
                            "Liberation Mono", "Courier New"};
  QFont::insertSubstitutions(DISPLAY_FONT, sans);
  QFont::insertSubstitutions(TEXT_FONT, sans);
  QFont::insertSubstitutions(MONO_FONT, mono);
  QStringList report_mono = mono;
  // REPORT_FONT is itself "SF Mono", so that name is taken out of its own substitutes; MONO_FONT
  // keeps it as a candidate.
  report_mono.removeAll("SF Mono");
  QFont::insertSubstitutions(REPORT_FONT, report_mono);
}

QImage spin_arrow_image(bool up, const char* colour) {
  QImage img(18, 10, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tri;
  // The two triangles mirror each other: base corners at x = 1 and 17, tip at x = 9, with half a
  // pixel free above and below for the smoothed edge.
  if (up) {
    tri.moveTo(1, 9.5);
    tri.lineTo(9, 0.5);
    tri.lineTo(17, 9.5);
  } else {
    tri.moveTo(1, 0.5);
    tri.lineTo(9, 9.5);
    tri.lineTo(17, 0.5);
  }
  tri.closeSubpath();
  p.fillPath(tri, QColor(colour));
  return img;
}

QFont make_font(const char* family, int points, bool bold) {
  QFont f(QString::fromUtf8(family));
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  // Sizes are those of the design, made on macOS, where a point is one logical pixel; the
  // same pixel size elsewhere keeps the fixed-size windows' contents fitting.
  f.setPixelSize(points);
  const QString fam = QString::fromUtf8(family);
  // The family name alone decides the hint: the two monospace families ask for a fixed-pitch
  // match, other names for a sans-serif one. The hint matters when neither the family nor a
  // substitute is installed.
  const bool mono = fam == MONO_FONT || fam == REPORT_FONT;
  f.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
  if (mono) f.setFixedPitch(true);
  return f;
}

// The two colours fill %1 and %2 together, then each further arg() takes the lowest marker left:
// pad_y becomes %3 and pad_x %4, since a style sheet gives vertical padding first. A pad_x of 14
// and pad_y of 4 thus reads "padding: 4px 14px". A null hover falls back to the face, so the
// button does not change under the pointer.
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
  // The palette only says which colour the Window role has; this makes the widget fill itself with
  // it even when it sits inside another one.
  window->setAutoFillBackground(true);
}

// One arg() call fills all the markers in a single pass, in the order of its list: %1 is BG, %2
// PANEL, up to %10 PURPLE_HOVER. Add a new colour at the end, or later markers change meaning. Qt
// reads up to two digits after the percent sign, so %1 must not be followed directly by a literal
// digit.
QString app_style_sheet() {
  // The step buttons are 18 pixels wide and their fields keep 20 pixels of right padding for them,
  // so change both together. The purple look goes to buttons whose object name is "primary". Where
  // two rules are equally specific the later one wins, so the order of the rules counts.
  return QString(
             "QDialog, QTabWidget > QWidget, QStackedWidget > QWidget { background-color: %1; color: %3; }"
             "QLabel { color: %3; }"
             "QTabWidget::pane { border: 1px solid %5; background-color: %1; }"
             "QTabBar::tab { background-color: %2; color: %4; padding: 6px 16px; border: 1px solid %5;"
             " border-bottom: none; }"
             "QTabBar::tab:selected { background-color: %1; color: %3; }"
             "QTableView { background-color: %2; alternate-background-color: %1; color: %6; gridline-color: "
             "%5;"
             " border: 1px solid %5; selection-background-color: %5; selection-color: %3; }"
             "QHeaderView::section { background-color: %1; color: %4; border: none;"
             " border-bottom: 1px solid %5; padding: 4px; }"
             "QTableCornerButton::section { background-color: %1; border: none; }"
             "QLineEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QComboBox { background-color: %2; color: %3;"
             " border: 1px solid %5; padding: 3px 6px; selection-background-color: %7; }"
             "QLineEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QDateEdit:disabled,"
             " QComboBox:disabled { color: %8; }"
             // Step buttons with arrows in the text colour (faint ones when there is no step that way):
             // the platform's own are faint on the dark field.
             "QSpinBox, QDoubleSpinBox, QDateEdit { padding-right: 20px; }"
             "QSpinBox::up-button, QDoubleSpinBox::up-button, QDateEdit::up-button { subcontrol-origin: "
             "border;"
             " subcontrol-position: top right; width: 18px; background-color: %5; border: none;"
             " border-bottom: 1px solid %2; }"
             "QSpinBox::down-button, QDoubleSpinBox::down-button, QDateEdit::down-button { "
             "subcontrol-origin: "
             "border; subcontrol-position: bottom right; width: 18px; background-color: %5; border: none; }"
             "QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QDateEdit::up-button:hover,"
             " QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover, QDateEdit::down-button:hover"
             " { background-color: %7; }"
             "QSpinBox::up-arrow, QDoubleSpinBox::up-arrow, QDateEdit::up-arrow { image: "
             "url(:/quorvane/spin-up.png); width: 9px; height: 5px; }"
             "QSpinBox::down-arrow, QDoubleSpinBox::down-arrow, QDateEdit::down-arrow { image: "
             "url(:/quorvane/spin-down.png); width: 9px; height: 5px; }"
             "QSpinBox::up-arrow:disabled, QDoubleSpinBox::up-arrow:disabled, QDateEdit::up-arrow:disabled,"
             " QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:off { image: "
             "url(:/quorvane/spin-up-off.png); }"
             "QSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:disabled, "
             "QDateEdit::down-arrow:disabled,"
             " QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:off { image: "
             "url(:/quorvane/spin-down-off.png); }"
             "QComboBox QAbstractItemView { background-color: %2; color: %3; selection-background-color: %7; "
             "}"
             "QPushButton { background-color: %5; color: %3; border: 1px solid %5; padding: 5px 14px; }"
             "QPushButton:hover { border-color: %9; }"
             "QPushButton:disabled { color: %8; }"
             "QPushButton#primary { background-color: %7; border-color: %7; color: #ffffff; font-weight: "
             "bold; }"
             "QPushButton#primary:hover { background-color: %10; border-color: %10; }"
             "QPushButton#primary:disabled { background-color: %5; border-color: %5; color: %8; }"
             "QCheckBox, QRadioButton { color: %3; spacing: 6px; }"
             "QCheckBox::indicator, QRadioButton::indicator { width: 12px; height: 12px; background-color: "
             "%2;"
             " border: 1px solid %4; }"
             "QRadioButton::indicator { border-radius: 7px; }"
             "QCheckBox::indicator:checked, QRadioButton::indicator:checked { background-color: %7;"
             " border-color: %9; }"
             "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: %5; }"
             "QCheckBox:disabled, QRadioButton:disabled { color: %8; }"
             "QGraphicsView { background-color: %1; border: none; }"
             "QGroupBox { color: %4; border: 1px solid %5; margin-top: 14px; padding: 8px 6px 6px 6px; }"
             "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
             "QProgressBar { background-color: %2; color: %3; border: 1px solid %5; text-align: center;"
             " height: 14px; }"
             "QProgressBar::chunk { background-color: %7; }"
             "QToolTip { background-color: %2; color: %3; border: 1px solid %5; padding: 4px; }"
             "QScrollBar:vertical { background-color: %1; width: 10px; margin: 0; }"
             "QScrollBar:horizontal { background-color: %1; height: 10px; margin: 0; }"
             "QScrollBar::handle { background-color: %5; min-height: 24px; min-width: 24px; }"
             "QScrollBar::handle:hover { background-color: %8; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
      .arg(BG, PANEL, TEXT, MUTED, SECONDARY, LOG_TEXT, PURPLE, FAINT, VIOLET, PURPLE_HOVER);
}

void install_app_style() { qApp->setStyleSheet(app_style_sheet()); }

void style_chart(QChart* chart) {
  // The theme goes first: setting it resets colours and fonts, so it would overwrite what was set
  // before it.
  chart->setTheme(QChart::ChartThemeDark);
  chart->setBackgroundBrush(QColor(BG));
  chart->setBackgroundRoundness(0);
  chart->setPlotAreaBackgroundVisible(false);
  chart->setTitleBrush(QColor(TEXT));
  chart->setTitleFont(make_font(TEXT_FONT, 12, true));
  chart->legend()->setLabelColor(QColor(MUTED));
  chart->legend()->setFont(make_font(TEXT_FONT, 10));
  chart->setMargins(QMargins(4, 4, 4, 4));
}

// Axes carry their own colours and fonts, so a new axis needs this again; the history chart
// replaces both axes for each day it draws and styles them each time.
void style_chart_axis(QAbstractAxis* axis) {
  axis->setLabelsBrush(QColor(MUTED));
  axis->setLabelsFont(make_font(TEXT_FONT, 10));
  axis->setTitleBrush(QColor(MUTED));
  axis->setTitleFont(make_font(TEXT_FONT, 10));
  axis->setGridLineColor(QColor(CHART_GRID));
  axis->setLinePenColor(QColor(SECONDARY));
}

void style_label(QWidget* label, const char* colour, const QFont& font) {
  label->setFont(font);
  // The sheet has no selector, so it also reaches child widgets, and it replaces any sheet the
  // label had. The background is painted solid in BG, so on a PANEL surface the label would show
  // as a darker box.
  label->setStyleSheet(QString("color: %1; background-color: %2;").arg(colour, BG));
}

}  // namespace quorvane::gui
