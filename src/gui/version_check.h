// The version manifest on the maker's web site and comparing versions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plain_text.h"

namespace quorvane::gui {

using VersionValue = std::vector<long long>;

// Dotted decimal integers, e.g. "1.1.10" -> {1, 1, 10}. Anything else (not text, an empty
// piece, a piece that is not a decimal integer, such as "0-rc1") -> {0, 0, 0}. Versions
// compare element by element; a list that is a prefix of another is the older one.
VersionValue version_tuple(const Json& v);

// The manifest's address: the configuration's "version_url" when it is a non-empty text,
// else VERSION_URL.
std::string version_url_from(const Json& cfg);

// GET `url` (10 s for the whole request, no extra headers) and parse the body as JSON.
// Nothing on any failure, on an error status, or when the reply is not a non-empty object.
// Writes nothing to the console log.
std::optional<Json> fetch_latest_version(const std::string& url);

// The manifest's "latest", or "0.0.0" when absent.
Json latest_of(const Json& manifest);

// The manifest's key of this system's installer: the disk image on macOS, the .deb package
// elsewhere.
#ifdef __APPLE__
inline constexpr const char* INSTALLER_KEY = "dmg_url";
#else
inline constexpr const char* INSTALLER_KEY = "deb_url";
#endif

// Where the download hand-off sends the browser: the manifest's installer address (`key`) when it
// is an https address with a host; otherwise (absent, null, empty, another scheme) `version_url`.
std::string download_address(const Json& manifest, const std::string& version_url,
                             const char* key = INSTALLER_KEY);

}  // namespace quorvane::gui
