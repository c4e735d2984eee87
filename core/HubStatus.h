#pragma once
// The hub's description of its session (the HubStatus dictionary) as the application keeps it:
// the copied values, the current presenter derived from the presenter list, and the stream
// parameters parsed from the hub's parameter strings. Pure functions over plain values; the
// application holds one HubFlags under its status lock.

#include "common/StreamTypes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tessura {

struct HubFlags {
    nlohmann::json FLAG_presenterSessionIds = nlohmann::json::array();  // the "presenters" entries
    bool FLAG_presenterLocked = false;
    bool FLAG_wirelessAVEnabled = false;  // "multicamEnabled"
    bool FLAG_wirelessAVStarted = false;  // "multicamStarted"
    bool FLAG_wirelessAVInUse = false;    // "multicamInUse"
    std::int64_t FLAG_maxMulticamStreams = 0;
    std::int64_t FLAG_streams = 0;
    bool FLAG_webcamPluggedIn = false;
    bool FLAG_webcamIncluded = false;
    bool FLAG_HDMIPluggedIn = false;
    std::int64_t FLAG_connectedUsers = 0;
    std::int64_t FLAG_maxPresenters = 0;
    std::string FLAG_activeSpeakerSessionId;
    bool FLAG_hubAudio = false;
    bool FLAG_audioOn = false;
    std::optional<std::string> FLAG_presentationParameters;
    std::optional<std::string> FLAG_multicamParameters;
    std::string FLAG_webcamRes = "720p";
    std::int64_t FLAG_hubMode = 0;
    int FLAG_layoutMode = 0;           // 0 "EQUAL", 1 "ACTIVESPEAKER", 2 "WEBCAM"
    int FLAG_thumbnailsPosition = 0;   // 0 "TOP", 1 "RIGHT", 2 "LEFT", 3 "BOTTOM"
    bool FLAG_thumbnailsVisible = false;
    bool FLAG_fillVideo = false;
    bool FLAG_speakerDetectionAvailable = false;
    bool FLAG_speakerDetectionEnabled = false;
    bool FLAG_multicamControlsAlwaysVisible = false;

    // The current presenter (derived from the presenter entries)
    std::string FLAG_presenterSessionId;  // "" = none
    std::string FLAG_presenterName;
    bool FLAG_presenterPaused = false;
    bool FLAG_presenterStreamAvailable = false;

    std::size_t presenterCount() const { return FLAG_presenterSessionIds.is_array() ? FLAG_presenterSessionIds.size() : 0; }
    // The entry of a presenter by session id, or null.
    const nlohmann::json* presenterEntry(const std::string& sessionId) const;
};

// Copies every key of the status into the flags (absent keys take their documented values), then
// derives the current presenter.
void updateFlags(HubFlags& flags, const nlohmann::json& status);
// Keeps the current presenter while it is listed, else takes the first entry; none when empty.
void updatePresenterFlags(HubFlags& flags);
// Some entry of the presenter list is this session.
bool iAmPresenter(const HubFlags& flags, const std::string& ownSessionId);

// The stream parameters of a hub parameter string "resolution,framerate,bitrate".
struct StreamParameters {
    SizeType size = 0;
    std::int64_t framerate = 0;
    std::string bitrate;
};
// Fields that are present replace the values; an unknown resolution word keeps the size; a
// non-numeric frame rate reads as 0.
void parseStreamParameters(const std::string& text, StreamParameters& parameters, bool webcamWordsOnly = false);
// "2160p" 0, "1080p" 1, "720p" 2, "540p" 4, "360p" 7; webcam sizes know the last four only.
std::optional<SizeType> sizeTypeForResolution(const std::string& word, bool webcamWordsOnly = false);

// Reading hub values tolerantly (missing or mistyped values take the fallback, 0 or false): a flag
// from a boolean or a number, an integer from a number or a boolean, a string only from a string.
bool statusBool(const nlohmann::json& status, const char* key, bool fallback = false);
std::int64_t statusInt(const nlohmann::json& status, const char* key, std::int64_t fallback = 0);
std::optional<std::string> statusString(const nlohmann::json& status, const char* key);

}  // namespace tessura
