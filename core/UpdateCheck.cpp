/*
 * Finds the newest version on offer by downloading a JSON manifest and picking one member out of
 * it. The address comes from the environment or the build, the fetch runs asynchronously, and the
 * calling thread waits for it on a semaphore. Unusable bodies, missing entries, failed requests
 * and timeouts all come back as a JSON null, so callers have one case to test.
 */
#include "core/UpdateCheck.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/http/Http.h"
#include "platform/log/Log.h"

#include <QString>
#include <QStringDecoder>

#include <cstdlib>
#include <memory>
#include <mutex>

#ifndef TESSURA_UPDATE_URL
#define TESSURA_UPDATE_URL ""
#endif
#ifndef TESSURA_UPDATE_MANIFEST_MEMBER
#define TESSURA_UPDATE_MANIFEST_MEMBER "linux"
#endif

namespace tessura {

using nlohmann::json;

std::string updateEndpoint()
{
    // A variable that is set but empty counts as unset and falls through to the build's value.
    if (const char* override = std::getenv("TESSURA_UPDATE_URL"); override && *override) return override;
    return TESSURA_UPDATE_URL;
}

std::string updateManifestUrl(const std::string& endpoint)
{
    if (endpoint.empty()) return {};
    return endpoint.back() == '/' ? endpoint + "version4.json" : endpoint + "/version4.json";
}

std::string updateManifestMember() { return TESSURA_UPDATE_MANIFEST_MEMBER; }

json latestVersionEntry(const QByteArray& body, const std::string& member)
{
    // The decoded text is thrown away; converting it to a QString is what runs the decoder and
    // sets its error flag.
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(body));
    if (utf8.hasError()) return nullptr;
    // The final false turns parse exceptions off, so malformed text yields a discarded value,
    // tested on the next line.
    const json manifest = json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return nullptr;
    const auto versions = manifest.find("versions");
    if (versions == manifest.end() || !versions->is_object()) return nullptr;
    const auto entry = versions->find(member);
    if (entry == versions->end() || entry->is_null()) return nullptr;
    return *entry;
}

json retrieveLatestVersion(http::Http& http, const std::string& manifestUrl, const std::string& member, double wait)
{
    dispatch::assertNotMainThread("AppHelpers retrieveLatestVersion");
    // The answer is shared with the completion, which may run after this caller gave up and left.
    struct Answer {
        std::mutex mutex;
        json result;
        dispatch::Semaphore done{0};
    };
    auto answer = std::make_shared<Answer>();
    const http::RequestId id = http.get(manifestUrl, wait, [answer, member](http::Response response) {
        if (response.outcome == http::Outcome::Done && response.status == 200) {
            json entry = latestVersionEntry(response.body, member);
            std::lock_guard lock(answer->mutex);
            answer->result = std::move(entry);
        } else if (response.outcome != http::Outcome::TimedOut && response.outcome != http::Outcome::Cancelled) {
            tlog("[AppHelpers retrieveLatestVersion] Error getting version file, HTTP status code %i", response.status);
        }
        // Signalled on every outcome, so a failed request wakes the caller at once instead of
        // using up the whole wait.
        answer->done.signal();
    });
    if (!answer->done.wait(wait)) {
        http.cancel(id);
        return nullptr;
    }
    std::lock_guard lock(answer->mutex);
    return answer->result;
}

}  // namespace tessura
