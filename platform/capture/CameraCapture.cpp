/*
 * Puts one interface over two camera sources, real V4L2 devices and synthetic cameras described by
 * text, and sends each listing, lock and session request to the source that cameraBacking() names.
 * It also parses the synthetic descriptions and converts raw frames to UYVY. Locks come in two
 * kinds: a plain one, and a yielding one whose holder registers a callback by device id.
 * lockForConfiguration takes such a hold out of the registry, has its user give up, frees the lock
 * and only then locks the camera for the new caller.
 */
#include "platform/capture/CameraCapture.h"

#include "platform/camera/CameraDevices.h"
#include "platform/capture/CameraBackings.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>
#include <linux/videodev2.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace tessura::capture {

namespace {

// An empty part between separators is kept, but one at the very end is not: "a,,b" gives three
// parts, "a,b," two, and an empty text none.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// "30", "30000/1001" or "15-30"; false when malformed.
bool parseRate(const std::string& text, FrameRateRange& range)
{
    try {
        // stod stops quietly at the first character it cannot use, so each number must also have
        // used up its whole text: "30fps" uses 2 of 5 characters and is refused.
        size_t used = 0;
        if (auto dash = text.find('-'); dash != std::string::npos) {
            range.minFrameRate = std::stod(text.substr(0, dash), &used);
            if (used != dash) return false;
            std::string high = text.substr(dash + 1);
            range.maxFrameRate = std::stod(high, &used);
            return used == high.size() && range.minFrameRate > 0 && range.maxFrameRate >= range.minFrameRate;
        }
        double value;
        if (auto slash = text.find('/'); slash != std::string::npos) {
            double numerator = std::stod(text.substr(0, slash), &used);
            if (used != slash) return false;
            std::string below = text.substr(slash + 1);
            double denominator = std::stod(below, &used);
            if (used != below.size() || denominator <= 0) return false;
            value = numerator / denominator;
        } else {
            value = std::stod(text, &used);
            if (used != text.size()) return false;
        }
        // A single rate becomes a range with equal ends: "30000/1001" gives about 29.97 for both,
        // while "15-30" above keeps 15 and 30.
        range = {value, value};
        return value > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Gives 0 for a subtype without a known pixel layout; parseFormat still accepts such a format, but
// convertCameraFrameToUyvy refuses 0.
std::uint32_t pixelFormatOfSubtype(const std::string& subtype)
{
    if (subtype == kSubtype2vuy) return V4L2_PIX_FMT_UYVY;
    if (subtype == kSubtype420v) return V4L2_PIX_FMT_NV12;
    if (subtype == kSubtypeYuvs) return V4L2_PIX_FMT_YUYV;
    if (subtype == "dmb1") return V4L2_PIX_FMT_MJPEG;
    return 0;
}

// "subtype:WxH@rates"
bool parseFormat(const std::string& text, CameraFormat& format)
{
    auto colon = text.find(':');
    auto at = text.find('@');
    if (colon == std::string::npos || at == std::string::npos || at < colon) return false;
    format.mediaSubtype = text.substr(0, colon);
    if (format.mediaSubtype.size() != 4) return false;
    format.pixelFormat = pixelFormatOfSubtype(format.mediaSubtype);
    std::string size = text.substr(colon + 1, at - colon - 1);
    auto x = size.find('x');
    if (x == std::string::npos) return false;
    try {
        size_t used = 0;
        format.width = std::stoi(size.substr(0, x), &used);
        if (used != x) return false;
        std::string h = size.substr(x + 1);
        format.height = std::stoi(h, &used);
        if (used != h.size()) return false;
    } catch (const std::exception&) {
        return false;
    }
    if (format.width < 2 || format.height < 1) return false;
    // Several rates are joined by '+': "dmb1:1280x720@15-30+60" gives the ranges 15 to 30 and 60
    // to 60. One malformed rate refuses the whole format.
    for (const std::string& rate : split(text.substr(at + 1), '+')) {
        FrameRateRange range;
        if (!parseRate(rate, range)) return false;
        format.frameRateRanges.push_back(range);
    }
    return true;
}

}  // namespace

// The environment is read on each call and not remembered. Unset, or with any value but
// "synthetic", it means V4L2.
CameraBacking cameraBacking()
{
    const char* choice = std::getenv("TESSURA_CAPTURE");
    return choice && std::strcmp(choice, "synthetic") == 0 ? CameraBacking::Synthetic : CameraBacking::V4L2;
}

// Cameras are separated by ';', and each is "id|name|formats" with the formats separated by ','.
// An entry without an id, with other than three fields or with one malformed format is skipped
// whole, and the rest are still read. "id|name|" is skipped too, since split drops the empty last
// field and leaves two.
std::vector<std::pair<CameraDeviceInfo, std::vector<CameraFormat>>> parseSyntheticCameras(const std::string& text)
{
    std::vector<std::pair<CameraDeviceInfo, std::vector<CameraFormat>>> cameras;
    for (const std::string& entry : split(text, ';')) {
        std::vector<std::string> fields = split(entry, '|');
        if (fields.size() != 3 || fields[0].empty()) continue;
        CameraDeviceInfo device{fields[0], fields[1], std::string()};
        std::vector<CameraFormat> formats;
        bool ok = true;
        for (const std::string& item : split(fields[2], ',')) {
            CameraFormat format;
            if (!parseFormat(item, format)) {
                ok = false;
                break;
            }
            formats.push_back(std::move(format));
        }
        if (ok) cameras.emplace_back(std::move(device), std::move(formats));
    }
    return cameras;
}

std::vector<CameraDeviceInfo> cameraDevices()
{
    std::vector<CameraDeviceInfo> devices;
    if (cameraBacking() == CameraBacking::Synthetic) {
        for (auto& [device, formats] : syntheticCameras()) devices.push_back(device);
        return devices;
    }
    try {
        for (const CameraDevice& camera : videoCaptureDevices())
            devices.push_back({camera.uniqueID, camera.localizedName, camera.devicePath});
    } catch (const std::exception& e) {
        // Thrown on rather than turned into an empty list, so a caller can tell a failed listing
        // from a machine without cameras.
        throw std::runtime_error(std::string("the video devices cannot be listed: ") + e.what());
    }
    return devices;
}

std::vector<CameraFormat> cameraFormats(const CameraDeviceInfo& device)
{
    if (cameraBacking() == CameraBacking::Synthetic) {
        for (auto& [known, formats] : syntheticCameras())
            if (known.uniqueID == device.uniqueID) return formats;
        // An id not among the synthetic cameras gives no formats, not an error.
        return {};
    }
    return v4l2CameraFormats(device);
}

namespace {

std::unique_ptr<CameraLock> lockCamera(const CameraDeviceInfo& device)
{
    return cameraBacking() == CameraBacking::Synthetic ? lockSyntheticCamera(device) : lockV4l2Camera(device);
}

// A yielding hold: its lock, and what its user does to give the camera up.
struct YieldingHold {
    // Guards giveUp and lock, which the holder's YieldingLock and a caller of lockForConfiguration
    // may both reach for; whichever comes first moves the lock out, and the other finds it null.
    std::mutex mutex;
    std::function<void()> giveUp;
    std::unique_ptr<CameraLock> lock;
};

std::mutex g_yieldingMutex;
std::map<std::string, std::shared_ptr<YieldingHold>>& yieldingHolds()
{
    // Never deleted, so a YieldingLock destroyed late, while the program ends, still finds the
    // map. Callers hold g_yieldingMutex.
    static auto* holds = new std::map<std::string, std::shared_ptr<YieldingHold>>;
    return *holds;
}

// What the user of a yielding hold owns. Destroying it ends the hold, whether or not the camera
// was already given up to somebody else.
class YieldingLock final : public CameraLock {
public:
    YieldingLock(std::string id, std::shared_ptr<YieldingHold> hold) : _id(std::move(id)), _hold(std::move(hold)) {}
    ~YieldingLock() override
    {
        {
            std::lock_guard lock(g_yieldingMutex);
            auto it = yieldingHolds().find(_id);
            // The entry may by now belong to a newer hold on the same camera, so it is erased only
            // if it is still this one.
            if (it != yieldingHolds().end() && it->second == _hold) yieldingHolds().erase(it);
        }
        // Declared before the guard, so the camera's lock is destroyed after the hold's mutex is
        // free.
        std::unique_ptr<CameraLock> released;
        std::lock_guard lock(_hold->mutex);
        released = std::move(_hold->lock);
    }

private:
    std::string _id;
    std::shared_ptr<YieldingHold> _hold;
};

}  // namespace

std::unique_ptr<CameraLock> CameraLock::lockForConfiguration(const CameraDeviceInfo& device)
{
    std::shared_ptr<YieldingHold> yielding;
    {
        std::lock_guard lock(g_yieldingMutex);
        auto it = yieldingHolds().find(device.uniqueID);
        if (it != yieldingHolds().end()) {
            // Taken out of the registry under its mutex, so of two callers arriving together only
            // one asks the holder to give up.
            yielding = std::move(it->second);
            yieldingHolds().erase(it);
        }
    }
    if (yielding) {
        std::function<void()> giveUp;
        {
            std::lock_guard lock(yielding->mutex);
            giveUp = std::move(yielding->giveUp);
        }
        // Run with neither mutex held: the callback may destroy its YieldingLock, whose destructor
        // takes both.
        if (giveUp) giveUp();
        std::unique_ptr<CameraLock> released;
        std::lock_guard lock(yielding->mutex);
        // Frees the camera even if the holder kept its YieldingLock. The lock goes at the end of
        // this block, before lockCamera below tries for the same camera.
        released = std::move(yielding->lock);
    }
    return lockCamera(device);
}

// Unlike lockForConfiguration it asks nobody to give up: if the camera cannot be locked it returns
// null, and giveUp is dropped without being called.
std::unique_ptr<CameraLock> CameraLock::lockYielding(const CameraDeviceInfo& device, std::function<void()> giveUp)
{
    std::unique_ptr<CameraLock> lock = lockCamera(device);
    if (!lock) return nullptr;
    auto hold = std::make_shared<YieldingHold>();
    hold->giveUp = std::move(giveUp);
    hold->lock = std::move(lock);
    std::lock_guard registry(g_yieldingMutex);
    // The hold is filled in before it is registered, since from here on another thread can find it
    // and take it.
    yieldingHolds()[device.uniqueID] = hold;
    return std::make_unique<YieldingLock>(device.uniqueID, std::move(hold));
}

std::shared_ptr<CameraCaptureSession> CameraCaptureSession::make(const CameraDeviceInfo& device,
                                                                 const CameraFormat& format, std::int32_t frameRateNum,
                                                                 std::int32_t frameRateDen, FrameHandler handler)
{
    // Null without a handler or for a picture smaller than 2 x 1, the same least size parseFormat
    // accepts.
    if (!handler || format.width < 2 || format.height < 1) return nullptr;
    if (cameraBacking() == CameraBacking::Synthetic)
        return makeSyntheticCameraSession(device, format, frameRateNum, frameRateDen, std::move(handler));
    return makeV4l2CameraSession(device, format, frameRateNum, frameRateDen, std::move(handler));
}

// Writes UYVY, two bytes a pixel, so dst needs height rows of dstStride bytes. Returns false for a
// pixel format it does not know, MJPEG among them, and when libyuv reports a failure.
bool convertCameraFrameToUyvy(std::uint32_t pixelFormat, const std::uint8_t* src, int srcStride, int width, int height,
                              std::uint8_t* dst, int dstStride)
{
    switch (pixelFormat) {
    case V4L2_PIX_FMT_UYVY:
        libyuv::CopyPlane(src, srcStride, dst, dstStride, width * 2, height);
        return true;
    case V4L2_PIX_FMT_YUYV: {
        // Y0 U Y1 V to U Y0 V Y1: each four bytes swapped in pairs, as a 32-bit "pixel" shuffle.
        static const std::uint8_t kSwapPairs[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
        // One four-byte "pixel" holds two of the picture's, hence width / 2: a row of 1280 is
        // shuffled as 640.
        return libyuv::ARGBShuffle(src, srcStride, dst, dstStride, kSwapPairs, width / 2, height) == 0;
    }
    case V4L2_PIX_FMT_NV12: {
        const int chromaWidth = (width + 1) / 2;
        const int chromaHeight = (height + 1) / 2;
        // Room for a full Y plane and quarter-size U and V planes, halves rounded up: 1280 x 720
        // takes 921600 + 2 x 230400 = 1382400 bytes.
        std::vector<std::uint8_t> planes(static_cast<size_t>(width) * height + 2u * chromaWidth * chromaHeight);
        std::uint8_t* y = planes.data();
        std::uint8_t* u = y + static_cast<size_t>(width) * height;
        std::uint8_t* v = u + static_cast<size_t>(chromaWidth) * chromaHeight;
        // The interleaved chroma is expected right after height rows of luma, with the same
        // stride.
        const std::uint8_t* uv = src + static_cast<size_t>(srcStride) * height;
        // Goes by way of I420: the interleaved chroma is first split into planes, from which the
        // second call packs UYVY.
        if (libyuv::NV12ToI420(src, srcStride, uv, srcStride, y, width, u, chromaWidth, v, chromaWidth, width, height) != 0)
            return false;
        return libyuv::I420ToUYVY(y, width, u, chromaWidth, v, chromaWidth, dst, dstStride, width, height) == 0;
    }
    default: return false;
    }
}

}  // namespace tessura::capture
