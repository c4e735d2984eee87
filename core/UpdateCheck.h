#pragma once
// The update manifest: "version4.json" at the root of the update endpoint, UTF-8 JSON whose
// "versions" object holds one entry per platform. This client reads the member named by the build
// (TESSURA_UPDATE_MANIFEST_MEMBER, "linux") and hands that entry on unchanged; its "main" is the
// newest version and "mainURL" the installer's address. Other platforms' entries are never read: a
// manifest without ours offers nothing.

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <string>

namespace tessura {

namespace http {
class Http;
}

// The endpoint's base URL: $TESSURA_UPDATE_URL when set, else the build's TESSURA_UPDATE_URL.
std::string updateEndpoint();
// The manifest's URL under a base URL ("version4.json" at its root).
std::string updateManifestUrl(const std::string& endpoint);
// The manifest member this build reads ("linux" unless the build says otherwise).
std::string updateManifestMember();

// The entry at "versions" / member of a manifest body; null when the body is not UTF-8 JSON or
// has no such entry.
nlohmann::json latestVersionEntry(const QByteArray& body, const std::string& member);

// Fetches the manifest and returns its entry, or null. Blocks the caller (never the main thread)
// up to `wait` seconds; an answer that comes later is dropped without touching the caller's
// state. Logs "Error getting version file, HTTP status code %i" when the answer is not a 200
// (0 when none came before the fetch ended).
nlohmann::json retrieveLatestVersion(http::Http& http, const std::string& manifestUrl, const std::string& member,
                                     double wait);

}  // namespace tessura
