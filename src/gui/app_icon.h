// The app's icon, drawn in code so that every size is drawn for itself and reads at 16 px: a
// violet rounded square holding a bold white "Q" ring with its tail. The tray's image is the
// same mark, with the status colour inside the ring, and on macOS a template image (black and
// clear) that the menu bar tints for its light or dark look.
#pragma once

#include <QIcon>
#include <QImage>
#include <string>

namespace quorvane::gui {

// The window and Dock icon at `size` × `size` pixels.
QImage app_icon_image(int size);
// The window icon, with an image drawn for each usual size (16 to 512 px).
QIcon app_icon();

// The tray's image at `size` pixels: the mark with `colour` ("#rrggbb") filling its ring, or,
// when `template_image`, the mark alone in black on clear (macOS tints it; the status is then
// in the menu and the tool tip).
QImage tray_image(int size, const std::string& colour, bool template_image);
// The tray icon for the platform this runs on (a template on macOS).
QIcon tray_icon_for(const std::string& colour);

}  // namespace quorvane::gui
