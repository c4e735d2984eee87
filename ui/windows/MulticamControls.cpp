/*
 * Translates in both directions between the multicam panel and the hub, as pure functions without
 * widgets or shared state. controlsForStatus folds a hub status into the controls shown now and
 * returns the result. actionForControl turns a user's choice into hub calls and, for the layout
 * radios, an enabling step that withEnabling can apply to the controls. The caller does the
 * sending, the waiting and the storing.
 */
#include "ui/windows/MulticamControls.h"

namespace tessura::ui {

using json = nlohmann::json;

namespace {

// A hub flag: a boolean, or a number that is not 0. Anything else, or no value, is false.
bool flag(const json& status, const char* key)
{
    // A status that is not an object has no keys to look up, so it reads as false like a missing
    // key.
    if (!status.is_object()) return false;
    const auto it = status.find(key);
    if (it == status.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
    if (it->is_number_float()) return it->get<double>() != 0.0;
    return false;
}

std::string word(const json& status, const char* key)
{
    if (!status.is_object()) return std::string();
    const auto it = status.find(key);
    if (it == status.end() || !it->is_string()) return std::string();
    return it->get<std::string>();
}

MulticamHubCall call(const char* procedure, json args) { return MulticamHubCall{procedure, std::move(args)}; }

constexpr const char* kSetLayoutMode = "zvrnet.message.set_layout_mode";
constexpr const char* kShowThumbnails = "zvrnet.message.show_thumbnails";
constexpr const char* kSetThumbnailsPosition = "zvrnet.message.set_thumbnails_position";
constexpr const char* kFillVideo = "zvrnet.message.fill_video";
constexpr const char* kExcludeWebcam = "zvrnet.message.exclude_webcam";

}  // namespace

// The order of the steps matters, because later ones overwrite lockEnabled: an ACTIVESPEAKER
// status enables the lock box, and a false webcamIncluded then disables it. An empty object keeps
// the layout and position, but turns fill and lock off, sets remove, and enables the layout
// radios.
MulticamControls controlsForStatus(const json& status, MulticamControls c)
{
    const std::string layoutMode = word(status, "layoutMode");
    const bool thumbnailsVisible = flag(status, "thumbnailsVisible");

    // There is no final else: a mode not named here, WEBCAM included, keeps the layout radio that
    // was on before.
    if (layoutMode == "EQUAL") {
        c.layout = MulticamLayout::Grid;
        c.positionRadiosEnabled = false;
        c.lockEnabled = false;
    } else if (layoutMode == "ACTIVESPEAKER") {
        c.layout = thumbnailsVisible ? MulticamLayout::ActiveSpeakerAndThumbnails : MulticamLayout::ActiveSpeaker;
        c.positionRadiosEnabled = thumbnailsVisible;
        c.lockEnabled = true;
    }

    if (layoutMode == "WEBCAM") {
        // The lock box is the only way back out of this layout (the layout radios are off while
        // it lasts), so it must be usable whatever layout came before: a grid before it had
        // disabled it.
        c.lock = true;
        c.lockEnabled = true;
        c.positionRadiosEnabled = thumbnailsVisible;
        c.layoutRadiosEnabled = false;
    } else {
        c.lock = false;
        c.layoutRadiosEnabled = true;
    }

    // An unknown or absent position matches no branch and leaves the current one.
    const std::string position = word(status, "thumbnailsPosition");
    if (position == "TOP") c.position = MulticamPosition::Top;
    else if (position == "RIGHT") c.position = MulticamPosition::Right;
    else if (position == "BOTTOM") c.position = MulticamPosition::Bottom;
    else if (position == "LEFT") c.position = MulticamPosition::Left;

    c.fill = flag(status, "fillVideo");

    if (flag(status, "webcamIncluded")) {
        c.remove = false;
    } else {
        // A room camera that is left out cannot be locked as the speaker.
        c.remove = true;
        c.lockEnabled = false;
    }
    return c;
}

// The on argument matters to the three check boxes alone; the radio cases ignore it.
MulticamAction actionForControl(MulticamControl control, bool on)
{
    switch (control) {
    case MulticamControl::GridRadio:
        return {{call(kSetLayoutMode, json::array({"EQUAL"}))}, MulticamEnabling{false, false}};
    case MulticamControl::ActiveSpeakerRadio:
        return {{call(kSetLayoutMode, json::array({"ACTIVESPEAKER"})), call(kShowThumbnails, json::array({false}))},
                MulticamEnabling{false, true}};
    case MulticamControl::ActiveSpeakerAndThumbnailsRadio:
        // Both active speaker radios send the same mode and differ in the thumbnails flag.
        // controlsForStatus tells them apart the same way, from layoutMode together with
        // thumbnailsVisible.
        return {{call(kSetLayoutMode, json::array({"ACTIVESPEAKER"})), call(kShowThumbnails, json::array({true}))},
                MulticamEnabling{true, true}};
    case MulticamControl::TopRadio: return {{call(kSetThumbnailsPosition, json::array({"TOP"}))}, std::nullopt};
    case MulticamControl::RightRadio: return {{call(kSetThumbnailsPosition, json::array({"RIGHT"}))}, std::nullopt};
    case MulticamControl::LeftRadio: return {{call(kSetThumbnailsPosition, json::array({"LEFT"}))}, std::nullopt};
    case MulticamControl::BottomRadio: return {{call(kSetThumbnailsPosition, json::array({"BOTTOM"}))}, std::nullopt};
    // The hub takes these two flags as integers, not booleans.
    case MulticamControl::FillBox: return {{call(kFillVideo, json::array({on ? 1 : 0}))}, std::nullopt};
    case MulticamControl::RemoveBox: return {{call(kExcludeWebcam, json::array({on ? 1 : 0}))}, std::nullopt};
    case MulticamControl::LockBox:
        // Unlocking asks for ACTIVESPEAKER whatever layout came before the lock, and sends nothing
        // about thumbnails, so the next status decides which of the two active speaker radios is
        // on.
        return {{call(kSetLayoutMode, json::array({on ? "WEBCAM" : "ACTIVESPEAKER"}))}, std::nullopt};
    }
    // Reached just for a value outside the enumeration: no calls and no enabling step.
    return {};
}

// Works on a copy and touches these two fields alone. A later controlsForStatus may set them again
// from the hub's status.
MulticamControls withEnabling(MulticamControls controls, const MulticamEnabling& enabling)
{
    controls.positionRadiosEnabled = enabling.positions;
    controls.lockEnabled = enabling.lock;
    return controls;
}

}  // namespace tessura::ui
