/*
 * Copies a hub's status JSON into HubFlags and derives the current presenter's fields from the
 * presenter list. updateFlags replaces that list, lets updatePresenterFlags settle who is current,
 * then reads the remaining fields through statusBool, statusInt and statusString. Absent fields
 * are reset to a default or to nothing, except the layout mode and thumbnail position, which keep
 * their previous values. parseStreamParameters works apart from this, on a comma-separated text.
 */
#include "core/HubStatus.h"

#include "common/HubProtocol.h"
#include "platform/text/TextValues.h"

#include <sstream>
#include <vector>

namespace tessura {

using nlohmann::json;

namespace {

// Null counts as missing, so callers need one test for both. The pointer refers into the object
// and is valid only while that object lives unchanged.
const json* member(const json& object, const char* key)
{
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool entryBool(const json& entry, const char* key)
{
    return statusBool(entry, key, false);
}

std::string entryString(const json& entry, const char* key)
{
    return statusString(entry, key).value_or(std::string());
}

// A presenter's session id is text; a hub that sends the number itself is read as its decimal text.
std::string presenterId(const json& entry)
{
    const json* id = member(entry, "id");
    if (!id) return std::string();
    if (id->is_string()) return id->get<std::string>();
    if (id->is_number_integer()) return id->dump();
    return std::string();
}

std::vector<std::string> splitFields(const std::string& text)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, ',')) fields.push_back(field);
    // getline reports no empty field after a final comma, so it is added here: "720p,30," gives
    // three fields, the last one empty. An empty text gives no fields at all.
    if (!text.empty() && text.back() == ',') fields.emplace_back();
    return fields;
}

}  // namespace

bool statusBool(const json& status, const char* key, bool fallback)
{
    // The fallback covers only a missing or null value; anything else goes through the conversion
    // of hub::Reading.
    if (!member(status, key)) return fallback;
    return hub::Reading(status)[key].asFlag();
}

std::int64_t statusInt(const json& status, const char* key, std::int64_t fallback)
{
    if (!member(status, key)) return fallback;
    return hub::Reading(status)[key].asInt();
}

std::optional<std::string> statusString(const json& status, const char* key)
{
    const json* value = member(status, key);
    // Other types are not converted, so a number under this key reads as no text.
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The result points into FLAG_presenterSessionIds, so it must not be kept once updateFlags has
// replaced that list.
const json* HubFlags::presenterEntry(const std::string& sessionId) const
{
    if (!FLAG_presenterSessionIds.is_array()) return nullptr;
    for (const json& entry : FLAG_presenterSessionIds)
        if (entry.is_object() && presenterId(entry) == sessionId) return &entry;
    return nullptr;
}

void updatePresenterFlags(HubFlags& flags)
{
    // An empty list has to be dealt with first, because front() below needs at least one entry.
    if (flags.presenterCount() == 0) {
        flags.FLAG_presenterSessionId.clear();
        flags.FLAG_presenterName.clear();
        flags.FLAG_presenterPaused = false;
        flags.FLAG_presenterStreamAvailable = false;
        return;
    }
    // The current presenter is kept while still listed. With B current in a list of A and B, B
    // stays although A is first; once B is gone, A takes over.
    const json* entry = flags.presenterEntry(flags.FLAG_presenterSessionId);
    if (!entry) {
        entry = &flags.FLAG_presenterSessionIds.front();
        flags.FLAG_presenterSessionId = presenterId(*entry);
    }
    // Read again on each update, as a presenter who stays may have paused or been renamed. An
    // entry that is not an object gives false and empty text.
    flags.FLAG_presenterStreamAvailable = entryBool(*entry, "streamAvailable");
    flags.FLAG_presenterPaused = entryBool(*entry, "paused");
    flags.FLAG_presenterName = entryString(*entry, "name");
}

void updateFlags(HubFlags& flags, const json& status)
{
    const json* presenters = member(status, "presenters");
    // The list must be replaced before updatePresenterFlags runs. A status without a presenter
    // array gives an empty list, which clears the presenter fields too.
    flags.FLAG_presenterSessionIds = presenters && presenters->is_array() ? *presenters : json::array();
    updatePresenterFlags(flags);

    flags.FLAG_presenterLocked = statusBool(status, "presenterLocked");
    flags.FLAG_wirelessAVEnabled = statusBool(status, "multicamEnabled");
    flags.FLAG_wirelessAVStarted = statusBool(status, "multicamStarted");
    flags.FLAG_wirelessAVInUse = statusBool(status, "multicamInUse");
    flags.FLAG_maxMulticamStreams = statusInt(status, "maxMulticamStreams");
    flags.FLAG_streams = statusInt(status, "streams");
    flags.FLAG_webcamPluggedIn = statusBool(status, "webcamPluggedIn");
    flags.FLAG_webcamIncluded = statusBool(status, "webcamIncluded");
    flags.FLAG_HDMIPluggedIn = statusBool(status, "hdmiPluggedIn");
    flags.FLAG_connectedUsers = statusInt(status, "connectedUsers");
    flags.FLAG_maxPresenters = statusInt(status, "maxPresenters");
    flags.FLAG_activeSpeakerSessionId = statusString(status, "activeSpeakerSessionId").value_or(std::string());
    flags.FLAG_hubAudio = statusBool(status, "hubAudio");
    flags.FLAG_audioOn = statusBool(status, "audioOn");
    // No default is filled in here, so absent parameters remain distinct from an empty text.
    flags.FLAG_presentationParameters = statusString(status, "currentPresentationParameters");
    flags.FLAG_multicamParameters = statusString(status, "multicamParameters");
    flags.FLAG_webcamRes = statusString(status, "webcamRes").value_or("720p");
    flags.FLAG_hubMode = statusInt(status, "hubMode");

    // The position of a word is the number stored, so the order of both lists must not change:
    // "WEBCAM" gives 2 and "TOP" gives 0. An unknown or missing word leaves the flag untouched.
    static const std::vector<std::string> layoutWords = {"EQUAL", "ACTIVESPEAKER", "WEBCAM"};
    static const std::vector<std::string> positionWords = {"TOP", "RIGHT", "LEFT", "BOTTOM"};
    auto wordIndex = [&](const char* key, const std::vector<std::string>& words, int& target) {
        if (auto word = statusString(status, key))
            for (size_t i = 0; i < words.size(); ++i)
                if (words[i] == *word) target = static_cast<int>(i);
    };
    wordIndex("layoutMode", layoutWords, flags.FLAG_layoutMode);
    wordIndex("thumbnailsPosition", positionWords, flags.FLAG_thumbnailsPosition);

    flags.FLAG_thumbnailsVisible = statusBool(status, "thumbnailsVisible");
    flags.FLAG_fillVideo = statusBool(status, "fillVideo");
    flags.FLAG_speakerDetectionAvailable = statusBool(status, "speakerDetectionAvailable");
    flags.FLAG_speakerDetectionEnabled = statusBool(status, "speakerDetectionEnabled");
    flags.FLAG_multicamControlsAlwaysVisible = statusBool(status, "multicamControlsAlwaysVisible");
}

bool iAmPresenter(const HubFlags& flags, const std::string& ownSessionId)
{
    // An entry without a usable id reads as an empty id, which an empty own id would match; the
    // first test prevents that.
    return !ownSessionId.empty() && flags.presenterEntry(ownSessionId) != nullptr;
}

// webcamWordsOnly excludes just "2160p"; the other words mean the same in both cases.
std::optional<SizeType> sizeTypeForResolution(const std::string& word, bool webcamWordsOnly)
{
    if (word == "2160p" && !webcamWordsOnly) return SizeType2160p;
    if (word == "1080p") return SizeType1080p;
    if (word == "720p") return SizeType720p;
    if (word == "540p") return SizeType540p;
    if (word == "360p") return SizeType360p;
    return std::nullopt;
}

// Only the fields present are assigned, so "1080p,30" sets size and frame rate and leaves the
// bitrate alone. An unknown size word keeps the old size, and the later fields are still read.
void parseStreamParameters(const std::string& text, StreamParameters& parameters, bool webcamWordsOnly)
{
    const std::vector<std::string> fields = splitFields(text);
    if (fields.size() > 0)
        if (auto size = sizeTypeForResolution(fields[0], webcamWordsOnly)) parameters.size = *size;
    if (fields.size() > 1) parameters.framerate = text::integerValue(fields[1]);
    if (fields.size() > 2) parameters.bitrate = fields[2];
}

}  // namespace tessura
