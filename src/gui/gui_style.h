// Colours, fonts and widget styles shared by every window of the desktop app.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

class QAbstractAxis;
class QChart;
class QPushButton;
class QWidget;

namespace quorvane::gui {

// Palette.
inline const char* const BG = "#070a12";        // window and row background
inline const char* const PANEL = "#0a0e17";     // panels, entries, log pane
inline const char* const TEXT = "#e6eefc";      // text
inline const char* const MUTED = "#8aa0b8";     // muted text
inline const char* const FAINT = "#475569";     // faint text
inline const char* const SLATE = "#94a3b8";     // pill before the first poll, offline pill
inline const char* const LOG_TEXT = "#cbd5e1";  // log pane text
inline const char* const VIOLET = "#c084fc";    // accent
inline const char* const PURPLE = "#9333ea";    // accent button
inline const char* const PURPLE_HOVER = "#7e22ce";
inline const char* const SKY = "#0ea5e9";  // diagnostic accent
inline const char* const RED = "#fca5a5";
inline const char* const GREEN = "#86efac";
inline const char* const AMBER = "#fbbf24";
inline const char* const SECONDARY = "#1f2937";  // secondary buttons, panel borders

// Font families as the design names them; install_font_substitutes() maps each to fonts
// found on machines without them.
inline const char* const DISPLAY_FONT = "SF Pro Display";
inline const char* const TEXT_FONT = "SF Pro Text";
inline const char* const MONO_FONT = "JetBrains Mono";
inline const char* const REPORT_FONT = "SF Mono";

// Registers substitutes for the design's font families. Call once after the application
// object exists.
void install_font_substitutes();

// A spin box's step arrow, a triangle pointing up or down in `colour`, drawn for the style sheet's
// images (resources/icons/spin-*.png, 18 × 10 px: twice the 9 × 5 it is shown at).
QImage spin_arrow_image(bool up, const char* colour);

// A font of `family` at `points` (as logical pixels), optionally bold, with a style hint for substitution.
QFont make_font(const char* family, int points, bool bold = false);

// Flat button with the given face colour: black text (also when pressed), no border, a
// focus surround in the face colour, and `pad_x`/`pad_y` pixels of extra width/height on
// each side of the text. `hover` is the face while the pointer is over it (empty: same).
void style_button(QPushButton* button, const char* face, const QFont& font, int pad_x, int pad_y,
                  const char* text_colour = "#000000", const char* hover = nullptr);

// The window background (#070a12) on a top-level window or dialog.
void paint_window_background(QWidget* window);

// Label text colour and font, on the window background.
void style_label(QWidget* label, const char* colour, const QFont& font);

// The application's style sheet: the status window's dark colours for the windows that use
// the platform's widgets (tabs, tables, forms, progress bars, tooltips). Widgets styled one
// by one (the status window's) keep their own look.
QString app_style_sheet();
// Puts app_style_sheet() on the application. Call once after the application object exists.
void install_app_style();

// A chart on the window background: muted axis labels, faint grid lines, no legend box.
void style_chart(QChart* chart);
// An axis of such a chart.
void style_chart_axis(QAbstractAxis* axis);

// Colours of the charts, on the same background.
inline const char* const CHART_GRID = "#1e293b";
inline const char* const CHART_BAND = "#9333ea";  // the fan's band, drawn translucent

}  // namespace quorvane::gui
