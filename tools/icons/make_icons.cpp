// Writes the icon files kept in resources/icons from the drawings in src/gui: the Linux menu
// entry's PNG (256 px) and the Mac bundle's .icns (16 to 1024 px, PNG entries) from app_icon.cpp,
// and the spin boxes' step arrows from gui_style.cpp.
//   cmake --build build --target quorvane-make-icons && build/bin/quorvane-make-icons resources/icons
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "app_icon.h"
#include "gui_style.h"

namespace {

QByteArray png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

void put_be32(QByteArray& out, quint32 v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((v >> shift) & 0xff));
}

bool write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <resources/icons folder>\n", argv[0]);
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);

  // An .icns file: "icns", its length, then entries of a type, a length and a PNG.
  const struct {
    const char* type;
    int size;
  } entries[] = {{"icp4", 16},  {"icp5", 32},  {"icp6", 64},  {"ic07", 128},
                 {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}};
  QByteArray body;
  for (const auto& e : entries) {
    const QByteArray png = png_of(quorvane::gui::app_icon_image(e.size));
    body.append(e.type, 4);
    put_be32(body, static_cast<quint32>(png.size() + 8));
    body.append(png);
  }
  QByteArray icns("icns", 4);
  put_be32(icns, static_cast<quint32>(body.size() + 8));
  icns.append(body);

  using quorvane::gui::spin_arrow_image;
  const bool ok = write(dir + "/QuorvaneOperator.icns", icns) &&
                  write(dir + "/quorvane-operator.png", png_of(quorvane::gui::app_icon_image(256))) &&
                  write(dir + "/spin-up.png", png_of(spin_arrow_image(true, quorvane::gui::TEXT))) &&
                  write(dir + "/spin-down.png", png_of(spin_arrow_image(false, quorvane::gui::TEXT))) &&
                  write(dir + "/spin-up-off.png", png_of(spin_arrow_image(true, quorvane::gui::FAINT))) &&
                  write(dir + "/spin-down-off.png", png_of(spin_arrow_image(false, quorvane::gui::FAINT)));
  return ok ? 0 : 1;
}
