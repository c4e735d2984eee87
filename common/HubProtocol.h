#pragma once
// The hub protocol in one place: every procedure and topic the client uses on a hub session, the
// words and values that travel in them, the argument lists that need care, and one tolerant reader
// for what the hub sends back.
//
// Conventions: arguments are positional only; a call's result, and an event's payload, is its
// first positional argument. The hub's types are kept exactly: a code is an integer, a display name
// is bytes (its UTF-8), a flag the hub takes as an integer is 0 or 1, not a boolean.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tessura::hub {

using json = nlohmann::json;

// Procedures the client calls.
namespace procedure {
inline constexpr const char* ClientConnect = "zvrnet.message.client_connect";
inline constexpr const char* GetStatus = "zvrnet.message.get_status";
inline constexpr const char* ClientDisconnect = "zvrnet.message.client_disconnect";
inline constexpr const char* PresenterAcquire = "zvrnet.message.presenter_acquire";
inline constexpr const char* PresenterAdd = "zvrnet.message.presenter_add";
inline constexpr const char* PresenterLock = "zvrnet.message.presenter_lock";
inline constexpr const char* PresenterPause = "zvrnet.message.presenter_pause";
inline constexpr const char* FocusRequest = "zvrnet.message.focus_request";
inline constexpr const char* FocusWebcam = "zvrnet.message.focus_webcam";
inline constexpr const char* MulticamInUse = "zvrnet.message.multicam_in_use";
inline constexpr const char* SetLayoutMode = "zvrnet.message.set_layout_mode";
inline constexpr const char* ShowThumbnails = "zvrnet.message.show_thumbnails";
inline constexpr const char* SetThumbnailsPosition = "zvrnet.message.set_thumbnails_position";
inline constexpr const char* FillVideo = "zvrnet.message.fill_video";
inline constexpr const char* ExcludeWebcam = "zvrnet.message.exclude_webcam";
inline constexpr const char* StreamGetPipeline = "zvrnet.message.stream_get_pipeline";
inline constexpr const char* StreamStart = "zvrnet.message.stream_start";
inline constexpr const char* StreamStop = "zvrnet.message.stream_stop";
inline constexpr const char* CollectLogs = "zvrnet.message.collect_logs";
}  // namespace procedure

// Topics. The hub publishes all of them except HeartBeatResponse, which the client publishes.
namespace topic {
inline constexpr const char* HeartBeat = "zvrnet.broadcast.heart_beat";
inline constexpr const char* HeartBeatResponse = "zvrnet.broadcast.heart_beat_response";
inline constexpr const char* StatusChanged = "zvrnet.broadcast.status_changed";
inline constexpr const char* PipelineReady = "zvrnet.broadcast.pipeline_ready";
inline constexpr const char* LogsReady = "zvrnet.broadcast.logs_ready";
}  // namespace topic

// Words and values.
namespace value {
inline constexpr const char* ClientKind = "MAC";
inline constexpr const char* NoCode = "0000";  // sent in place of a code to a room that asks for none
inline constexpr const char* LogRealm = "ZVR";  // the realm of the log-collection session
inline constexpr const char* HubIpPlaceholder = "[HUBIP]";
}  // namespace value

namespace stream {
inline constexpr const char* AudioOut = "AUDIOOUT";
inline constexpr const char* VideoIn = "VIDEOIN";
inline constexpr const char* VideoOut = "VIDEOOUT";
inline constexpr const char* ScreenOut = "SCREENOUT";
inline constexpr const char* ScreenIn = "SCREENIN";
inline constexpr const char* AudioIn = "AUDIOIN";
}  // namespace stream

namespace codec {
inline constexpr const char* Opus = "OPUS";
inline constexpr const char* H264 = "H264";
inline constexpr const char* H264HQ = "H264_HQ";
inline constexpr const char* MJPEG = "MJPEG";
}  // namespace codec

namespace layout {
inline constexpr const char* Equal = "EQUAL";
inline constexpr const char* ActiveSpeaker = "ACTIVESPEAKER";
inline constexpr const char* Webcam = "WEBCAM";
inline constexpr const char* Top = "TOP";
inline constexpr const char* Right = "RIGHT";
inline constexpr const char* Bottom = "BOTTOM";
inline constexpr const char* Left = "LEFT";
}  // namespace layout

// Reasons the hub gives when it ends a session (GOODBYE or ABORT).
namespace closing {
inline constexpr const char* Maintenance = "maintenance";
inline constexpr const char* PresenterEnded = "presenterended";
inline constexpr const char* ChangingConf = "changing_conf";  // details["message"] of a maintenance close
}  // namespace closing

// ---------------------------------------------------------------------------------------------
// Argument lists

// The display name as the hub takes it: its UTF-8 bytes.
json displayNameBytes(const std::string& displayName);

// "zvrnet.message.client_connect", the code check: [code, name bytes, "MAC"].
json clientConnectWithCode(int code, const std::string& displayName);
// The join of a room without code: ["0000", name bytes, "MAC"].
json clientConnectWithoutCode(const std::string& displayName);
// The start: [code (the reserved room's, or 0), name bytes, "MAC", false].
json clientConnectStart(int code, const std::string& displayName);

// "zvrnet.message.stream_get_pipeline": [own address, "MAC", stream, codec] and, for screen in,
// the presenter's session id.
json streamGetPipeline(const std::string& ownAddress, const std::string& streamName, const std::string& codecName,
                       const std::optional<std::string>& presenterSessionId = std::nullopt);

// A flag the hub takes as an integer ("fill_video", "exclude_webcam"): [1] or [0].
json integerFlag(bool on);
// A flag the hub takes as a boolean ("multicam_in_use", "show_thumbnails", "presenter_pause").
json booleanFlag(bool on);
// One word ("stream_start", "stream_stop", "set_layout_mode", "set_thumbnails_position").
json word(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Reading what the hub sends

// A forgiving view of a value from the hub: a missing value, or one of the wrong type, reads as
// 0, false or empty, never as an error. It refers to the value it was made from, which must
// outlive it.
class Reading {
public:
    explicit Reading(const json& value) : _value(&value) {}

    // A field of a map; nothing when this is not a map or has no such field.
    Reading operator[](const char* key) const;

    // An integer (a boolean counts as 0 or 1; a fractional number is cut); anything else 0.
    int asInt() const;
    // A flag: true, or a number other than 0; anything else false.
    bool asFlag() const;
    // A string; anything else "".
    std::string asString() const;
    // Text the hub sends as bytes (its UTF-8) or as a string; anything else "".
    std::string asText() const;

    bool exists() const { return !_value->is_null(); }
    const json& value() const { return *_value; }

private:
    const json* _value;
};

// The first positional argument of a result or an event.
Reading firstArgument(const json& args);

// What a status says of the stream key pair ("cryptoKey" and "cryptoNonce"). Unlike the other
// fields, the pair is never forgiven: reading a mistyped pair as empty would read as "no
// encryption" and send the payload in clear.
struct StreamKeysInStatus {
    enum class Kind {
        Absent,     // neither field (or no status map): the status says nothing of the pair
        Named,      // both fields that are given are strings; a missing one is empty
        Malformed,  // a field of another type (bytes, number, null, ...)
    };
    Kind kind = Kind::Absent;
    std::string key;
    std::string nonce;
};
StreamKeysInStatus readStreamKeys(const json& status);

}  // namespace tessura::hub
