// The app's icon and tray image, drawn in code: the mark reads at 16 px, the tray holds the
// status colour (macOS: a black-and-clear template instead), the committed files are that drawing,
// and the window's emoji resolve to a colour emoji font.
#include "app_icon.h"

#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRawFont>

#include "gui_style.h"
#include "gui_test_support.h"
#include "test_paths.h"

namespace quorvane::test {
namespace {

bool near(const QColor& a, const QColor& b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <
         tolerance;
}

TEST(AppIcon, TheMarkReadsAt16Pixels) {
  const QImage icon = gui::app_icon_image(16);
  ASSERT_EQ(icon.size(), QSize(16, 16));
  // White ring pixels against the violet body, and the ring is open in the middle.
  int white = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (near(icon.pixelColor(x, y), Qt::white, 90)) ++white;
  EXPECT_GE(white, 20);
  EXPECT_LE(white, 16 * 16 / 2);
  EXPECT_FALSE(near(icon.pixelColor(7, 7), Qt::white, 90));
  EXPECT_EQ(icon.pixelColor(7, 7).alpha(), 255);
  // Every usual size has an image of its own.
  const QIcon all = gui::app_icon();
  for (int size : {16, 32, 64, 128, 256, 512})
    EXPECT_TRUE(all.availableSizes().contains(QSize(size, size))) << size;
}

TEST(AppIcon, TrayHoldsTheStatusColourOrIsATemplate) {
  const QImage tray = gui::tray_image(22, gui::RED, false);
  EXPECT_TRUE(near(tray.pixelColor(10, 10), QColor(gui::RED)));
  const QImage mask = gui::tray_image(22, gui::RED, true);
  int ink = 0;
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 22; ++x) {
      const QColor c = mask.pixelColor(x, y);
      if (c.alpha() == 0) continue;
      ++ink;
      EXPECT_EQ(c.red() + c.green() + c.blue(), 0) << x << "," << y;  // black and clear only
    }
  EXPECT_GE(ink, 30);
  EXPECT_EQ(mask.pixelColor(10, 10).alpha(), 0);  // no colour in the ring
}

TEST(AppIcon, CommittedFilesAreTheDrawing) {
  const QImage committed(QUORVANE_SOURCE_DIR "/resources/icons/quorvane-operator.png");
  ASSERT_EQ(committed.size(), QSize(256, 256));
  const QImage drawn = gui::app_icon_image(256);
  long diff = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const QColor a = committed.pixelColor(x, y), b = drawn.pixelColor(x, y);
      diff += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) +
              std::abs(a.alpha() - b.alpha());
    }
  EXPECT_LT(diff / (256.0 * 256.0), 2.0) << "run quorvane-make-icons resources/icons";
  const std::string icns = read_file(QUORVANE_SOURCE_DIR "/resources/icons/QuorvaneOperator.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  EXPECT_NE(icns.find("ic10"), std::string::npos);  // 1024 px, the Dock's largest
}

// The window's emoji (🩺 📈 🔑) resolve to a font that has them, and a label draws one in colour
// rather than as an empty box.
TEST(AppIcon, TheWindowsEmojiResolveToAColourFont) {
  const char32_t emoji[] = {0x1FA7A, 0x1F4C8, 0x1F511};
  bool found = false;
  for (const QString& family : QFontDatabase::families()) {
    const QRawFont raw = QRawFont::fromFont(QFont(family));
    bool all = raw.isValid();
    for (char32_t c : emoji) all = all && raw.supportsCharacter(c);
    if (all) found = true;
  }
  EXPECT_TRUE(found) << "no font with 🩺 📈 🔑 (fonts-noto-color-emoji)";

  QLabel label(QString::fromUtf8("🩺"));
  label.setFont(gui::make_font(gui::TEXT_FONT, 32, false));
  label.setStyleSheet("QLabel { background: white; color: black; }");
  label.resize(64, 64);
  const QImage shot = label.grab().toImage();
  int coloured = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60)
        ++coloured;
    }
  EXPECT_GE(coloured, 20) << "the emoji drew no colour: an empty box?";
}

}  // namespace
}  // namespace quorvane::test
