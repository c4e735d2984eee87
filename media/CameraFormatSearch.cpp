/*
 * Picks the camera, its native format and its frame rate, then writes the pipeline text that fits
 * that choice. One search over the format list does the matching; chooseCameraOutFormat calls it
 * again and again with different size limits taken from a fixed ladder of standard sizes. The
 * sizes it settles on later fill the head text, while bitrate, address and key-frame distance go
 * into the hub's text. The functions keep no state between calls, so each result depends on the
 * arguments alone.
 */
#include "media/CameraFormatSearch.h"

#include "media/PipelineText.h"
#include "platform/log/Log.h"

#include <cctype>
#include <cmath>
#include <sstream>

namespace tessura::media {

namespace {

constexpr const char* kSearch = "[GathryHubController getSuitableDeviceResolutionForDevice:width:height:framerates:]";

bool acceptedSubtype(const std::string& subtype)
{
    return subtype == capture::kSubtype2vuy || subtype == capture::kSubtype420v || subtype == capture::kSubtypeYuvs;
}

std::string rateList(const std::optional<std::vector<double>>& rates)
{
    // A missing list means "do not check rates" and prints as (null); an empty list prints as ()
    // and makes the search find nothing.
    if (!rates) return "(null)";
    std::ostringstream out;
    out << "(";
    for (size_t i = 0; i < rates->size(); ++i) out << (i ? ", " : "") << (*rates)[i];
    out << ")";
    return out.str();
}

}  // namespace

// Rates form the outer loop and formats the inner one, so the order of the rates outweighs size:
// with {30, 25}, a small format at 30 wins over a larger one that only does 25.
std::optional<SuitableCameraFormat> getSuitableDeviceResolutionForDevice(
    const std::vector<capture::CameraFormat>& formats, std::int32_t width, std::int32_t height,
    const std::optional<std::vector<double>>& framerates)
{
    tlog("%s width=%d, height=%d, framerates=%s", kSearch, width, height, rateList(framerates).c_str());
    const bool checkRate = framerates.has_value();
    // Without rates, a single dummy entry makes the loop below run exactly once; its value is only
    // logged.
    std::vector<double> rates = checkRate ? *framerates : std::vector<double>{0};
    if (!checkRate) tlog("%s Skip framerate check", kSearch);

    for (double rate : rates) {
        long bestArea = 0;
        const capture::CameraFormat* chosen = nullptr;
        std::int32_t num = 0, den = 1;
        for (const capture::CameraFormat& format : formats) {
            if (!acceptedSubtype(format.mediaSubtype)) continue;
            const int fw = format.width, fh = format.height;
            tlog("%s Testing resolution %dx%d@%f", kSearch, fw, fh, rate);
            const long area = static_cast<long>(fw) * fh;
            // An equal area goes on: of two formats of one size, the later one can win.
            if (fw > width || fh > height || area < bestArea) continue;
            bool matches = !checkRate;
            std::int32_t formatNum = 0, formatDen = 1;
            if (checkRate) {
                for (const capture::FrameRateRange& range : format.frameRateRanges) {
                    tlog("%s Testing range [%d,%d] for %dfps", kSearch, static_cast<int>(std::rint(range.minFrameRate)),
                         static_cast<int>(std::rint(range.maxFrameRate)), static_cast<int>(std::rint(rate)));
                    // Both sides are rounded to whole rates, so a request for 30 accepts a fixed
                    // 29.97 range.
                    if (std::rint(range.minFrameRate) > std::rint(rate) || std::rint(rate) > std::rint(range.maxFrameRate))
                        continue;
                    matches = true;
                    // A variable range can be set to the wanted rate itself, 30 giving 30/1. A
                    // fixed 29.97 range gives 29970000/1000000. If several ranges match, the last
                    // one decides.
                    if (range.maxFrameRate > range.minFrameRate) {
                        formatNum = static_cast<std::int32_t>(rate);
                        formatDen = 1;
                    } else {
                        // A fixed rate keeps its fraction: 29.97 stays 29.97, not 30.
                        formatNum = static_cast<std::int32_t>(std::rint(range.minFrameRate * 1000000.0));
                        formatDen = 1000000;
                    }
                }
            }
            // bestArea moves only after this test, so a large format that lacks the rate does not
            // shut out a smaller one that has it.
            if (!matches) continue;
            chosen = &format;
            bestArea = area;
            num = formatNum;
            den = formatDen;
        }
        if (chosen) {
            tlog("%s Suitable %dx%d %0.0ffps", kSearch, chosen->width, chosen->height, static_cast<double>(num) / den);
            return SuitableCameraFormat{*chosen, num, den};
        }
    }
    return std::nullopt;
}

VideoDimensions findNextSuitableDimensionsForWidth(std::int32_t width, std::int32_t height)
{
    // The product stands for the size: 1280 x 720 = 921600 leads to 1120x630. The last step, 320 x
    // 180 = 57600, has no case and yields 0x0, which ends the callers' walks.
    switch (static_cast<long>(width) * height) {
    case 2073600: return {1280, 720};
    case 921600: return {1120, 630};
    case 705600: return {960, 540};
    case 518400: return {848, 480};
    case 407040: return {640, 360};
    case 230400: return {352, 288};
    case 101376: return {320, 180};
    default: return {0, 0};
    }
}

std::optional<capture::CameraDeviceInfo> chooseCameraOutDevice(const std::vector<capture::CameraDeviceInfo>& devices,
                                                               const std::string& storedUniqueID)
{
    std::optional<capture::CameraDeviceInfo> first;
    for (const capture::CameraDeviceInfo& device : devices) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It comes before the identifier test, so a camera of our own is skipped even when
        // its identifier is the stored one.
        if (device.localizedName.rfind(kOwnCameraNamePrefix, 0) == 0) continue;
        if (device.uniqueID == storedUniqueID) return device;
        if (!first) first = device;
    }
    return first;
}

CameraOutTarget cameraOutTarget(SizeType sizeType)
{
    // Only 1920x1080 does without the larger-first pass, being the top of the ladder. Values
    // without a case fall back to 640x360.
    switch (sizeType) {
    case 1: return {1920, 1080, false};
    case 2: return {1280, 720, true};
    case 3: return {1120, 630, true};
    case 4: return {960, 540, true};
    case 5: return {848, 480, true};
    case 8: return {352, 288, true};
    case 10: return {320, 180, true};
    default: return {640, 360, true};
    }
}

std::vector<double> cameraOutFrameRates(int framerate)
{
    switch (framerate) {
    case 24: return {24, 25, 30};
    case 30: return {30, 25, 24};
    case 25: return {25, 24, 30};
    default: return {static_cast<double>(framerate)};
    }
}

std::optional<CameraOutFormat> chooseCameraOutFormat(const std::vector<capture::CameraFormat>& formats,
                                                     SizeType sizeType, int framerate)
{
    const CameraOutTarget target = cameraOutTarget(sizeType);
    const std::vector<double> rates = cameraOutFrameRates(framerate);
    int w = target.width, h = target.height;

    // A camera with nothing as small as asked still serves from the smallest size that fits it.
    std::optional<SuitableCameraFormat> larger;
    if (target.largerFirst) {
        VideoDimensions dims{1920, 1080};
        for (;;) {
            // Each hit replaces the previous one, so the result from the smallest limit remains.
            // For a 640x360 target the limits run from 1920x1080 down to 848x480.
            if (auto found = getSuitableDeviceResolutionForDevice(formats, dims.width, dims.height, rates)) larger = found;
            VideoDimensions next = findNextSuitableDimensionsForWidth(dims.width, dims.height);
            // Both sides must exceed the target, which also stops the walk at 0x0.
            if (!(next.width > w && next.height > h)) break;
            dims = next;
        }
    }

    if (auto found = getSuitableDeviceResolutionForDevice(formats, w, h, rates)) return CameraOutFormat{*found, w, h};

    // Here the sent size shrinks along with the limit, unlike in the larger fallback below, which
    // keeps the target size and leaves the scaling to the pipeline head.
    for (VideoDimensions dims = findNextSuitableDimensionsForWidth(w, h); dims.width != 0;
         dims = findNextSuitableDimensionsForWidth(dims.width, dims.height)) {
        if (auto found = getSuitableDeviceResolutionForDevice(formats, dims.width, dims.height, rates))
            return CameraOutFormat{*found, dims.width, dims.height};
    }
    if (larger) return CameraOutFormat{*larger, w, h};
    return std::nullopt;
}

const char* const kCameraOutPipelineHead =
    "appsrc name=videosrc ! videoscale ! capsfilter caps=video/x-raw,width=%d,height=%d ! videobox autocrop=true ! "
    "capsfilter caps=video/x-raw,width=%d,height=%d ! watchdog name=camera_out_watchdog ! videoconvert";

namespace {

// "gop-size=30" as a whole value only: "gop-size=300" is another setting and stays.
std::string replaceGopSize(const std::string& text, int gopSize)
{
    static const std::string what = "gop-size=30";
    const std::string with = "gop-size=" + std::to_string(gopSize);
    std::string out;
    size_t from = 0;
    // The scan runs over the original text and continues behind each match, so inserted values are
    // never matched again.
    for (size_t at; (at = text.find(what, from)) != std::string::npos;) {
        size_t end = at + what.size();
        // The cast matters: isdigit is undefined for negative char values.
        bool whole = end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]));
        out.append(text, from, at - from);
        out += whole ? with : what;
        from = end;
    }
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace

std::string cameraOutPipelineHead(const CameraOutTextParams& p)
{
    // The height that keeps the camera's proportions at the sent width; videobox then crops or
    // borders it. A 640x480 camera sent as 640x360 scales to 480 lines and loses 120; a 1280x720
    // one sent as 352x288 scales to 198 and gains borders. An unknown camera width falls back to
    // the sent height, avoiding a division by zero.
    const int scaledHeight =
        p.cameraWidth > 0 ? static_cast<int>(std::rint(static_cast<double>(p.width) * p.cameraHeight / p.cameraWidth))
                          : p.height;
    char head[512];
    std::snprintf(head, sizeof head, kCameraOutPipelineHead, p.width, scaledHeight, p.width, p.height);
    return head;
}

std::string completeCameraOutPipeline(const std::string& hubText, const CameraOutTextParams& p)
{
    // The hub's text follows as it stands: it is never read as a format.
    std::string text = std::string("identity name=") + kCameraOutJoint + " ! " + hubText;
    text = replaceAll(text, "[BITRATE]", std::to_string(p.bitrate));
    text = replaceAll(text, "[HUBIP]", p.hubIp);
    return replaceGopSize(text, p.framerate * 4);
}

}  // namespace tessura::media
