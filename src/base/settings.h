// Product constants and installation settings.
#pragma once

#include <string>

#include "build_info.h"

namespace quorvane {

inline const std::string VERSION = build::VERSION;
// House code fixed at build time, or empty.
inline const std::string BUILD_LOCKED_HOUSE = build::LOCKED_HOUSE;

inline const std::string DEFAULT_CLOUD_URL = "https://cloud.quorvane.com";
inline const std::string CLOUD_KEY_PREFIX = "qvo_";
inline const std::string VERSION_URL = "https://quorvane.com/operator-version.json";

inline constexpr int CDP_PORT = 9222;
inline constexpr double HEARTBEAT_INTERVAL = 3.0;
inline constexpr double STATE_POLL_INTERVAL = 3.0;

// Lower-case labels of the game provider's frame address.
inline const char* const PROVIDER_HOST_MARKERS[] = {"spribegaming", "aviator-next"};
inline const std::string BRAVE_DOWNLOAD_URL = "https://brave.com/download/";
// Origin our DevTools WebSockets announce; also passed as --remote-allow-origins.
inline const std::string CDP_WS_ORIGIN = "http://quorvane-operator";

#ifdef __APPLE__
inline const std::string DEFAULT_BRAVE_PATH = "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser";
#else
inline const std::string DEFAULT_BRAVE_PATH = "/usr/bin/brave-browser";
#endif

// Title of every window: "Quorvane Operator" plus the locked house code, if any.
std::string app_title(const std::string& locked_house = BUILD_LOCKED_HOUSE);

}  // namespace quorvane
