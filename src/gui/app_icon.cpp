#include "app_icon.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <algorithm>

namespace quorvane::gui {
namespace {

// The "Q": a ring and a tail to the lower right, in a unit square scaled to `side` pixels at
// `origin`. Strokes are never thinner than about 2 px, so the ring stays open at 16 px.
void draw_mark(QPainter& p, QPointF origin, double side, const QColor& ink, const QColor& fill,
               double weight = 1.0) {
  const double stroke = std::max(2.0, side * 0.13) * weight;
  const QPointF centre = origin + QPointF(side * 0.46, side * 0.46);
  const double radius = side * 0.28;
  if (fill.alpha() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(centre, radius - stroke / 2, radius - stroke / 2);
  }
  QPen pen(ink, stroke, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, radius, radius);
  p.drawLine(origin + QPointF(side * 0.55, side * 0.57), origin + QPointF(side * 0.80, side * 0.84));
}

}  // namespace

QImage app_icon_image(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // The Dock's grid leaves a margin around a Mac icon's body; small sizes use the whole square.
  const double margin = size >= 128 ? size * 0.09 : 0.0;
  const QRectF body(margin, margin, size - 2 * margin, size - 2 * margin);
  QLinearGradient shade(body.topLeft(), body.bottomRight());
  shade.setColorAt(0.0, QColor("#a855f7"));
  shade.setColorAt(1.0, QColor("#5b21b6"));
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  const double corner = body.width() * 0.22;
  p.drawRoundedRect(body, corner, corner);
  const double inset = body.width() * 0.06;
  draw_mark(p, body.topLeft() + QPointF(inset, inset), body.width() - 2 * inset, QColor("#ffffff"),
            QColor(Qt::transparent));
  return img;
}

QIcon app_icon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
    icon.addPixmap(QPixmap::fromImage(app_icon_image(size)));
  return icon;
}

QImage tray_image(int size, const std::string& colour, bool template_image) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  if (template_image) {
    draw_mark(p, QPointF(0, 0), size, QColor(0, 0, 0), QColor(Qt::transparent));
  } else {
    // The status colour in the ring; a dark edge under the white mark makes it read on light and
    // dark panels alike.
    draw_mark(p, QPointF(0, 0), size, QColor(40, 20, 70), QColor(Qt::transparent), 1.6);
    draw_mark(p, QPointF(0, 0), size, QColor("#ffffff"), QColor(QString::fromStdString(colour)));
  }
  return img;
}

QIcon tray_icon_for(const std::string& colour) {
#ifdef Q_OS_MACOS
  const bool template_image = true;
#else
  const bool template_image = false;
#endif
  QIcon icon;
  for (int size : {16, 22, 32, 44, 64})
    icon.addPixmap(QPixmap::fromImage(tray_image(size, colour, template_image)));
  // On macOS a mask icon becomes a template image, tinted by the menu bar.
  icon.setIsMask(template_image);
  return icon;
}

}  // namespace quorvane::gui
