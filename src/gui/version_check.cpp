/*
 * Turns a JSON manifest fetched over HTTP into a version that compares element by element and a
 * link for the browser, with a fallback value wherever the input is unusable.
 */
#include "version_check.h"

#include <QUrl>
#include <cerrno>
#include <cstdlib>

#include "http_client.h"
#include "json_input.h"
#include "settings.h"

namespace quorvane::gui {

VersionValue version_tuple(const Json& v) {
  const VersionValue invalid = {0, 0, 0};
  if (!v.is_string()) return invalid;
  const std::string s = v.get<std::string>();
  VersionValue out;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string piece = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // At most 18 digits keeps strtoll within long long, which holds about 9.2e18. "1." fails here
    // too: its last piece is empty.
    if (piece.empty() || piece.size() > 18) return invalid;
    for (char c : piece)
      if (c < '0' || c > '9') return invalid;
    out.push_back(std::strtoll(piece.c_str(), nullptr, 10));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string version_url_from(const Json& cfg) {
  if (cfg.is_object()) {
    auto it = cfg.find("version_url");
    if (it != cfg.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return VERSION_URL;
}

std::optional<Json> fetch_latest_version(const std::string& url) {
  try {
    const HttpResponse r = http_get(url, 10.0);
    if (r.status < 200 || r.status > 299) return std::nullopt;
    if (!detail::is_valid_utf8(r.body)) return std::nullopt;
    Json manifest = parse_json_input(r.body);
    if (!manifest.is_object() || manifest.empty()) return std::nullopt;
    return manifest;
  } catch (const std::exception&) {
    // An exception from the request or the parse gives the same empty result as a bad status.
    return std::nullopt;
  }
}

Json latest_of(const Json& manifest) {
  auto it = manifest.find("latest");
  // A "latest" that is null or a number is returned as it stands; version_tuple maps it to {0, 0,
  // 0}, like the default.
  return it == manifest.end() ? Json("0.0.0") : *it;
}

std::string download_address(const Json& manifest, const std::string& version_url, const char* key) {
  auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_string()) return version_url;
  const std::string dmg = it->get<std::string>();
  const QUrl u(QString::fromStdString(dmg), QUrl::StrictMode);
  if (!u.isValid() || u.scheme().toLower() != "https" || u.host().isEmpty()) return version_url;
  // The manifest's own text is returned; QUrl only checks it.
  return dmg;
}

}  // namespace quorvane::gui
