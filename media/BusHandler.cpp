// The bus handler shared by every pipeline of the engine: logs what elements report and turns a
// watchdog's error (no buffer for its time-out) into the stream's failure.

#include "media/GathryHubController.h"

#include "media/ElementProperties.h"
#include "media/StreamNames.h"
#include "platform/log/Log.h"

#include <cstring>
#include <optional>
#include <string>

namespace tessura::media {

namespace {

const char* orNull(const char* text)
{
    return text ? text : "(NULL)";
}

// The text and the debug details of an error, warning or information message.
struct Parsed {
    std::string text;
    std::string details;
};
Parsed parse(GstMessage* message, void (*parser)(GstMessage*, GError**, gchar**))
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    parser(message, &error, &debug);
    Parsed out{orNull(error ? error->message : nullptr), orNull(debug)};
    if (error) g_error_free(error);
    g_free(debug);
    return out;
}

}  // namespace

gboolean GathryHubController::pipeline_on_bus_message(GstBus*, GstMessage* message, gpointer userData)
{
    auto* engine = static_cast<GathryHubController*>(userData);
    if (!engine || !message) return TRUE;
    const char* source = GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : nullptr;

    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        tlog("[GathryHubController pipeline_on_bus_message] End of stream from %s", orNull(source));
        tlog("[GathryHubController pipeline_on_bus_message] Unhandled EOS");
        break;
    case GST_MESSAGE_ERROR: {
        if (std::optional<std::uint32_t> stream = engine->streamOfWatchdog(GST_MESSAGE_SRC(message))) {
            tlog("[GathryHubController pipeline_on_bus_message] Error from %s", source);
            // Disarmed until the stream plays again; stream control decides what happens to it.
            if (GST_IS_ELEMENT(GST_MESSAGE_SRC(message)))
                setNumberProperty(GST_ELEMENT(GST_MESSAGE_SRC(message)), "timeout", 0);
            engine->reportFailed(*stream);
            break;
        }
        Parsed error = parse(message, gst_message_parse_error);
        tlog("[GathryHubController pipeline_on_bus_message] Unhandled error from %s", orNull(source));
        tlog("[GathryHubController pipeline_on_bus_message] Error %s", error.text.c_str());
        tlog("[GathryHubController pipeline_on_bus_message] Details %s", error.details.c_str());
        break;
    }
    case GST_MESSAGE_WARNING: {
        if (source && std::strcmp(source, "mmux") == 0) break;
        Parsed warning = parse(message, gst_message_parse_warning);
        tlog("[GathryHubController pipeline_on_bus_message] Unhandled warning");
        tlog("[GathryHubController pipeline_on_bus_message] Warning %s", warning.text.c_str());
        tlog("[GathryHubController pipeline_on_bus_message] Details %s", warning.details.c_str());
        break;
    }
    case GST_MESSAGE_INFO:
        tlog("[GathryHubController pipeline_on_bus_message] INFO: %s", parse(message, gst_message_parse_info).details.c_str());
        break;
    default: break;
    }
    return TRUE;
}

std::optional<std::uint32_t> GathryHubController::streamOfWatchdog(GstObject* source)
{
    // The watchdog of the stream's own part, by identity: a hub's element may have the same name.
    for (std::uint32_t stream = 0; stream < kVideoSubsystemCount; ++stream)
        if (std::shared_ptr<BuiltPipeline> built = slot(stream).pipeline.load();
            built && source && GST_OBJECT_CAST(built->element(kWatchdogNames[stream])) == source)
            return stream;
    return std::nullopt;
}

}  // namespace tessura::media
