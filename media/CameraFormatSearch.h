#pragma once
// The camera format search, and the choices camera out makes with it: which camera, which of its
// native formats at which rate, and the pipeline text in front of the hub's encoder. Pure functions
// of the device list and a device's format list (no device is opened or locked), so the settings
// window's camera preview can use them as well as camera out, from any thread.

#include "common/StreamTypes.h"
#include "platform/capture/CameraCapture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessura::media {

// The result of the search: a native format and the frame rate to configure; the frame duration is
// frameRateDen / frameRateNum seconds (numerator 0: the rate was not checked).
struct SuitableCameraFormat {
    capture::CameraFormat format;
    std::int32_t frameRateNum = 0;
    std::int32_t frameRateDen = 1;
};

struct VideoDimensions {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const VideoDimensions&) const = default;
};

// The largest accepted format ("2vuy", "420v", "yuvs") of `formats` within width x height for the
// first of `framerates` that any such format supports; without rates, the largest within the size,
// rate unchecked. Nothing when no rate finds a format.
std::optional<SuitableCameraFormat> getSuitableDeviceResolutionForDevice(
    const std::vector<capture::CameraFormat>& formats, std::int32_t width, std::int32_t height,
    const std::optional<std::vector<double>>& framerates);

// The next smaller standard size by area (1920x1080, 1280x720, 1120x630, 960x540, 848x480,
// 640x360, 352x288, 320x180), or 0x0 after the last or for an area that is none of them.
VideoDimensions findNextSuitableDimensionsForWidth(std::int32_t width, std::int32_t height);

// ---- camera out ---------------------------------------------------------------------------------

// The name every camera of our own begins with (the camera host's): never sent as the room's camera.
inline constexpr const char* kOwnCameraNamePrefix = "Tessura";

// The camera to send: among the devices not of our own, the one with the stored identifier, else
// the first.
std::optional<capture::CameraDeviceInfo> chooseCameraOutDevice(const std::vector<capture::CameraDeviceInfo>& devices,
                                                               const std::string& storedUniqueID);

struct CameraOutTarget {
    int width = 0;
    int height = 0;
    bool largerFirst = false;  // look at the larger standard sizes first
};
CameraOutTarget cameraOutTarget(SizeType sizeType);

// The wanted rates in the order they are tried: 24 -> [24, 25, 30], 30 -> [30, 25, 24],
// 25 -> [25, 24, 30], r -> [r].
std::vector<double> cameraOutFrameRates(int framerate);

struct CameraOutFormat {
    SuitableCameraFormat suitable;
    int width = 0;   // the size sent: the target's, or the smaller standard size the walk ended at
    int height = 0;
};
// The larger-first pass, the search at the target size and the walk down the standard sizes.
// Nothing: "Requested framerate is not supported".
std::optional<CameraOutFormat> chooseCameraOutFormat(const std::vector<capture::CameraFormat>& formats,
                                                     SizeType sizeType, int framerate);

// Camera out's own head, which feeds every hub text: the camera picture scaled to the sent width,
// cropped or bordered to the sent size, watched, and converted for the hub's encoder. Built apart
// from the hub's text (BuiltPipeline.h) and linked at the joint put in front of it.
extern const char* const kCameraOutPipelineHead;
inline constexpr const char* kCameraOutHeadName = "camera_out_head";
inline constexpr const char* kCameraOutJoint = "camera_out_joint";

struct CameraOutTextParams {
    int width = 0;         // sent size
    int height = 0;
    int cameraWidth = 0;   // the chosen format's size
    int cameraHeight = 0;
    long bitrate = 0;      // "SETTINGS_BITRATE_TYPE"
    std::string hubIp;     // "SETTINGS_HUB_IP"
    int framerate = 0;     // "SETTINGS_FRAMERATE": the encoder's key-frame distance is four times it
};
// The head with the sizes filled in.
std::string cameraOutPipelineHead(const CameraOutTextParams& params);
// The joint followed by the hub's text, its placeholders filled in.
std::string completeCameraOutPipeline(const std::string& hubText, const CameraOutTextParams& params);

}  // namespace tessura::media
