#include "media/NameFitting.h"

#include "media/ElementProperties.h"
#include "media/GstRef.h"
#include "media/ScreenOutGeometry.h"
#include "media/StreamingThreads.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/StreamingHandOver.h"

#include <memory>
#include <mutex>

namespace tessura::media {

namespace {

constexpr const char* kEllipsis = "...";

struct Measuring {
    std::mutex mutex;
    std::string remaining;  // the name being shortened
    std::string drawn;      // the text the overlay draws now, as typed
    int limit = 0;
    FittedLabel label;
    std::shared_ptr<dispatch::Semaphore> done = std::make_shared<dispatch::Semaphore>(0);
};

using SharedMeasuring = std::shared_ptr<Measuring>;

// Runs on the measuring pipeline's streaming thread for each buffer that the overlay has drawn.
GstPadProbeReturn measureProbe(GstPad* pad, GstPadProbeInfo*, gpointer data)
{
    Measuring& m = **static_cast<SharedMeasuring*>(data);
    GstElement* overlay = GST_ELEMENT(gst_pad_get_parent(pad));
    if (!overlay) return GST_PAD_PROBE_OK;
    guint width = 0;
    g_object_get(overlay, "text-width", &width, nullptr);

    GstPadProbeReturn ret = GST_PAD_PROBE_OK;
    std::lock_guard lock(m.mutex);
    const std::string text = m.drawn;
    if (static_cast<int>(width) > m.limit && !m.remaining.empty()) {
        m.remaining = dropLastCharacter(m.remaining);
        m.drawn = m.remaining + kEllipsis;
        setLabelText(overlay, m.drawn);
    } else if (!m.label.name) {
        // Within the limit (or nothing left to drop): measured once more before it is final.
        m.label.name = text;
        m.label.nameWidth = static_cast<int>(width);
    } else {
        m.label.namePaused = text;
        m.label.namePausedWidth = static_cast<int>(width);
        m.done->signal();
        ret = GST_PAD_PROBE_REMOVE;
    }
    gst_object_unref(overlay);
    return ret;
}

bool isContinuationByte(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

}  // namespace

void setLabelText(GstElement* overlay, const std::string& text)
{
    // The overlay reads its text as Pango markup: a name is drawn as it was typed.
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    setTextProperty(overlay, "text", escaped);
    g_free(escaped);
}

std::string labelFontDescription(int height)
{
    return "Roboto-Regular " + std::to_string(labelFontPixels(height)) + "px";
}

std::string dropLastCharacter(const std::string& utf8)
{
    if (utf8.empty()) return utf8;
    size_t end = utf8.size() - 1;
    // Walk back over at most three continuation bytes to the lead byte of the last sequence.
    size_t start = end;
    while (start > 0 && end - start < 3 && isContinuationByte(static_cast<unsigned char>(utf8[start]))) --start;
    unsigned char lead = static_cast<unsigned char>(utf8[start]);
    size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence that does not end where the text ends is not whole: drop only the last byte.
    if (isContinuationByte(lead) || start + expected != utf8.size()) return utf8.substr(0, end);
    return utf8.substr(0, start);
}

std::optional<FittedLabel> fitPresenterName(const std::string& name, int width, int height, double seconds)
{
    std::string description = "videotestsrc ! video/x-raw,width=" + std::to_string(width) +
                              " ! textoverlay name=t ! fakesink";
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(description.c_str(), &error);
    if (error) {
        g_error_free(error);
        if (parsed) gst_object_unref(parsed);
        return std::nullopt;
    }
    if (!parsed) return std::nullopt;
    ElementRef pipeline = ElementRef::adopt(GST_ELEMENT(gst_object_ref_sink(parsed)));

    auto measuring = std::make_shared<Measuring>();
    measuring->remaining = name;
    measuring->drawn = name;
    measuring->limit = labelTextLimit(width, height);
    ElementRef overlay = ElementRef::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "t"));
    if (!overlay) {
        measuring->done->signal();
    } else {
        setTextProperty(overlay.get(), "font-desc", labelFontDescription(height));
        for (const char* flag : {"draw-outline", "shaded-background", "draw-shadow", "auto-resize"})
            setBoolProperty(overlay.get(), flag, false);
        setLabelText(overlay.get(), name);
        PadRef pad = PadRef::adopt(gst_element_get_static_pad(overlay.get(), "src"));
        addPadProbe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, measureProbe, new SharedMeasuring(measuring),
                    [](gpointer data) { delete static_cast<SharedMeasuring*>(data); });
    }
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    measuring->done->wait(seconds);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    dispatch::streamingStopped(pipeline.get());
    std::lock_guard lock(measuring->mutex);
    return measuring->label;
}

}  // namespace tessura::media
