// Audio out (stream 4): the desktop's sound, as the audio bridge hands it over, sent to the hub
// through the encoder and transport of the hub's pipeline text.

#include "media/GathryHubController.h"

#include "common/Keys.h"
#include "common/HubProtocol.h"
#include "discovery/NetworkHelper.h"
#include "media/AudioOutText.h"
#include "media/ElementProperties.h"
#include "media/HubCall.h"
#include "media/LocalAddress.h"
#include "media/SettingValues.h"
#include "media/VoiceSocket.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

#include <gst/app/gstappsrc.h>

#include <chrono>
#include <cmath>
#include <string_view>

namespace tessura::media {

using json = nlohmann::json;

namespace {

constexpr std::uint32_t kAudioOut = VideoSubsystemAudioOut;
constexpr const char* kReady = "[GathryHubController readyAudioOut]";
constexpr const char* kPlay = "[GathryHubController playAudioOut]";
constexpr const char* kStop = "[GathryHubController stopAudioOut]";
constexpr const char* kPush = "[GathryHubController read_from_client_and_push]";


// What audio out's source may hold: 100 ms of the desktop's sound (F32LE, two channels, 44100 a
// second; ten of the driver's 10 ms chunks). The desktop's sound comes in real time whatever the
// hub's text behind the joint does: one that is slower than real time, or stalls, would otherwise
// have the source keep every chunk, and the client's memory grow without end. Sound keeps time, so
// the oldest goes first ("leaky-type" downstream): once the text moves again it carries the newest
// sound, not a backlog that would hold the room's sound ever further behind the desktop. Bounded in
// bytes, not in time: the chunks carry no timestamps, so the source never counts them in time.
constexpr guint64 kAudioOutSourceMaxBytes = 44100 / 10 * 2 * sizeof(float);

void setUpAudioSource(GstElement* source)
{
    if (!source) return;
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                        "interleaved", "rate", G_TYPE_INT, 44100, "channels", G_TYPE_INT, 2, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "caps")) g_object_set(source, "caps", caps, nullptr);
    gst_caps_unref(caps);
    setBoolProperty(source, "is-live", true);
    setBoolProperty(source, "block", false);
    setNumberProperty(source, "format", GST_FORMAT_TIME);
    setNumberProperty(source, "stream-type", 0);
    // Set while the pipeline is still NULL: the source takes its leaky type only then.
    setNumberProperty(source, "max-bytes", kAudioOutSourceMaxBytes);
    setNumberProperty(source, "max-buffers", 0);
    setNumberProperty(source, "max-time", 0);
    setNumberProperty(source, "leaky-type", GST_APP_LEAKY_TYPE_DOWNSTREAM);
}

// The first element of the hub's text that would make the sound louder than the level the user set
// (a volume above 1, or a channel mix whose row adds up to more than 1), as "name (factory)"; "" when
// none does. Checked before the head joins: only the hub's elements are there.
std::string louderThanTheUser(GstElement* pipeline)
{
    if (!GST_IS_BIN(pipeline)) return {};
    auto louder = [](GstElement* element) {
        GstElementFactory* factory = gst_element_get_factory(element);
        const std::string_view kind = factory ? GST_OBJECT_NAME(factory) : "";
        if (kind == "volume") {
            gdouble volume = 1.0;
            g_object_get(element, "volume", &volume, nullptr);
            return volume > 1.0;
        }
        if (kind != "audioconvert" || !g_object_class_find_property(G_OBJECT_GET_CLASS(element), "mix-matrix"))
            return false;
        GValue matrix = G_VALUE_INIT;
        g_value_init(&matrix, GST_TYPE_ARRAY);
        g_object_get_property(G_OBJECT(element), "mix-matrix", &matrix);
        bool gain = false;
        for (guint row = 0; row < gst_value_array_get_size(&matrix) && !gain; ++row) {
            const GValue* coefficients = gst_value_array_get_value(&matrix, row);
            double sum = 0;
            for (guint i = 0; GST_VALUE_HOLDS_ARRAY(coefficients) && i < gst_value_array_get_size(coefficients); ++i) {
                const GValue* c = gst_value_array_get_value(coefficients, i);
                if (G_VALUE_HOLDS_FLOAT(c)) sum += std::fabs(g_value_get_float(c));
            }
            gain = sum > 1.0;
        }
        g_value_unset(&matrix);
        return gain;
    };
    for (const ElementRef& element : allElements(pipeline)) {
        if (!louder(element.get())) continue;
        GstElementFactory* factory = gst_element_get_factory(element.get());
        return std::string(GST_OBJECT_NAME(element.get())) + " (" + (factory ? GST_OBJECT_NAME(factory) : "?") + ")";
    }
    return {};
}

// Playing, or on its way there. A live pipeline whose sink waits for a first buffer before it
// completes the change stays PAUSED until data arrives; waiting for PLAYING before pushing the
// first sample would keep such a stream silent for ever.
bool playingOrAboutTo(const BuiltPipeline& built)
{
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(built.pipeline(), &state, &pending, 0);
    return state == GST_STATE_PLAYING || pending == GST_STATE_PLAYING;
}

}  // namespace

void GathryHubController::readyAudioOut() { async(kAudioOut, &GathryHubController::runReadyAudioOut); }
void GathryHubController::playAudioOut() { play(kAudioOut, PlayCause::Request); }
void GathryHubController::stopAudioOut() { async(kAudioOut, &GathryHubController::runStopAudioOut); }

// ---- ready ----------------------------------------------------------------------------------------

void GathryHubController::runReadyAudioOut()
{
    tlog("%s", kReady);
    if (!enterTransition(kAudioOut, VideoSubsystemTransitionToReady, [](std::uint32_t state, std::uint32_t transition) {
            return state != VideoSubsystemStateStopped ? "[GathryHubController readyAudioOut] Already in ready state"
                   : transition != VideoSubsystemTransitionNone ? "[GathryHubController readyAudioOut] Already in transition"
                                                                : nullptr;
        }))
        return;
    startListeningAudioOut();
    startListeningAudioControl();
    armStartTimer(kAudioOut, &GathryHubController::audioOutPipelineStartTimeOutHandler);

    std::string hubIp = textValue(settingValue(settingsOf(kAudioOut), settings::HubIp));
    std::optional<std::string> hubText = fetchAudioOutPipelineText(localAddress(hubIp));
    if (!hubText) return;

    std::shared_ptr<BuiltPipeline> built = buildAudioOutPipeline(*hubText, hubIp);
    if (!built) {
        failStep(kAudioOut, &GathryHubController::stopAudioOut);
        return;
    }
    slot(kAudioOut).pipeline.store(built);
    setStreamState(kAudioOut, VideoSubsystemStateReady, VideoSubsystemTransitionNone);
    reportStateChanged(kAudioOut, VideoSubsystemStateReady);

    // The hub answers by publishing "zvrnet.broadcast.pipeline_ready" ["AUDIOIN"], which plays us.
    tlog("[GathryHubController readyAudioOut] Calling zvrnet.message.stream_start");
    HubReply reply = callHubAndWait(wampClient(), hub::procedure::StreamStart, hub::word(hub::stream::AudioIn),
                                    timeouts().hubReply);
    if (!reply.arrived) {
        // The start timer still ends a stream the hub never plays.
        tlog("[GathryHubController readyAudioOut] SEMAPHORE WAIT TIMEOUT");
    } else if (!reply.result.ok) {
        tlog("[GathryHubController readyAudioOut] Error starting audio on the hub");
        failStep(kAudioOut, &GathryHubController::stopAudioOut);
    }
}

std::optional<std::string> GathryHubController::fetchAudioOutPipelineText(const std::string& ownAddress)
{
    using Clock = std::chrono::steady_clock;
    // One wait for both requests.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeouts().hubReply));
    std::string text;
    for (const char* codec : {hub::codec::Opus, hub::codec::H264}) {
        tlog("[GathryHubController readyAudioOut] Calling zvrnet.message.stream_get_pipeline");
        double remaining = std::chrono::duration<double>(deadline - Clock::now()).count();
        HubReply reply = remaining > 0
                             ? callHubAndWait(wampClient(), hub::procedure::StreamGetPipeline,
                                              hub::streamGetPipeline(ownAddress, hub::stream::AudioOut, codec), remaining)
                             : HubReply{};
        if (!reply.arrived) {
            tlog("[GathryHubController readyAudioOut] GROUP WAIT TIMEOUT");
            failStep(kAudioOut, &GathryHubController::stopAudioOut);
            return std::nullopt;
        }
        if (!reply.result.ok) {
            tlog("[GathryHubController readyAudioOut] Error calling zvrnet.message.stream_get_pipeline");
            failStep(kAudioOut, &GathryHubController::stopAudioOut);
            return std::nullopt;
        }
        text = hub::firstArgument(reply.result.args).asText();
        if (!text.empty()) return text;
    }
    tlog("[GathryHubController readyAudioOut] Empty pipeline");
    failStep(kAudioOut, &GathryHubController::stopAudioOut);
    return std::nullopt;
}

std::shared_ptr<BuiltPipeline> GathryHubController::buildAudioOutPipeline(const std::string& hubText,
                                                                         const std::string& hubIp)
{
    // The address goes into the text: it must be an address and nothing more.
    if (!NetworkHelper::isValidIpAddress(hubIp)) {
        tlog("[GathryHubController readyAudioOut] Unable to build pipeline: the hub address is not an IP address");
        return nullptr;
    }
    std::string text = completeAudioOutPipeline(hubText, hubIp);
    const bool hasMarker = hubText.find(kAudioOutMarker) != std::string::npos;

    releasePipeline(kAudioOut);
    std::shared_ptr<BuiltPipeline> built = buildPipeline(kReady, text, hubIp);
    if (!built) return nullptr;
    // The user's level decides how loud the room hears the sound: the hub's text may carry it on,
    // never raise it.
    if (std::string raising = louderThanTheUser(built->pipeline()); !raising.empty()) {
        tlog("%s Unable to build pipeline: element %s makes the sound louder than the user's level", kReady,
             raising.c_str());
        return nullptr;
    }
    // A text without the marker may carry its own application source named "audiosrc", where a
    // client feeds the sound itself: the engine's head takes that source's place, so the sound still
    // enters at the user's level.
    if (!hasMarker) built->replaceSourceWithJoint("audiosrc", "appsrc", kAudioOutJoint);
    if (!attachOwnPart(kReady, *built, kAudioOutHeadName, kAudioOutPipelineHead, kAudioOutJoint)) return nullptr;
    GstElement* source = built->element("audiosrc");
    GstElement* volume = built->element("volume");
    setUpAudioSource(source);
    {
        std::lock_guard lock(_audioOutLock);
        _audioOutAppSrc = ElementRef::retain(source);
        _audioOutVolume = ElementRef::retain(volume);
        // Silent until the driver sends a level.
        _audioOutVolumeValue = 0.0;
        setNumberProperty(volume, "volume", 0.0);
    }

    std::string socketError;
    giveVoiceSockets(built->pipeline(), socketError);
    if (!socketError.empty())
        tlog("[GathryHubController readyAudioOut] Unable to mark the audio socket: %s", socketError.c_str());

    if (!addEncryption(*built, kReady)) return nullptr;
    // Audio out never arms its watchdog.
    setNumberProperty(built->element("audio_out_watchdog"), "timeout", 0);
    built->watchBus(&GathryHubController::pipeline_on_bus_message, this);
    return built;
}

// ---- play -----------------------------------------------------------------------------------------

void GathryHubController::runPlayAudioOut(PlayCause cause)
{
    tlog("%s", kPlay);
    if (!enterPlay(kAudioOut, cause, [](std::uint32_t state, std::uint32_t transition) {
            return state == VideoSubsystemStatePlaying ? "[GathryHubController playAudioOut] Already in play state"
                   : state == VideoSubsystemStateStopped ? "[GathryHubController playAudioOut] Not in ready state"
                   : transition != VideoSubsystemTransitionNone ? "[GathryHubController playAudioOut] Already in transition"
                                                                : nullptr;
        }))
        return;
    std::shared_ptr<BuiltPipeline> built = slot(kAudioOut).pipeline.load();
    if (!built) {
        // The transition stays until the next stop.
        refuse(kAudioOut, "[GathryHubController playAudioOut] Invalid pipeline");
        return;
    }
    built->setState(GST_STATE_PLAYING);
    invalidateStartTimer(kAudioOut);
    setStreamState(kAudioOut, VideoSubsystemStatePlaying, VideoSubsystemTransitionNone);
    // Playing at once: nothing on the hub's side confirms audio.
    tlog("[GathryHubController playAudioOut] playing");
    reportStateChanged(kAudioOut, VideoSubsystemStatePlaying);
}

// ---- stop -----------------------------------------------------------------------------------------

void GathryHubController::runStopAudioOut()
{
    tlog("%s", kStop);
    {
        std::lock_guard lock(_stateChangeCondition);
        slot(kAudioOut).transition = VideoSubsystemTransitionStopping;
    }
    stopListeningAudioOut();
    if (getState(VideoSubsystemVideoIn) == VideoSubsystemStateStopped) stopListeningAudioControl();
    invalidateStartTimer(kAudioOut);

    if (std::shared_ptr<BuiltPipeline> built = slot(kAudioOut).pipeline.load()) {
        if (built->currentState() > GST_STATE_PAUSED)
            built->setStateAndWait(GST_STATE_PAUSED, timeouts().pipelineStateChange);
        if (sessionConnected()) {
            tlog("[GathryHubController stopAudioOut] Calling zvrnet.message.stream_stop");
            HubReply reply = callHubAndWait(wampClient(), hub::procedure::StreamStop, hub::word(hub::stream::AudioIn),
                                            timeouts().hubReply);
            // Whatever the reply, and also without one: a lost reply must not leave the stream
            // stopping for ever, refusing every later start.
            if (!reply.arrived) tlog("[GathryHubController stopAudioOut] SEMAPHORE WAIT TIMEOUT");
        }
    }
    teardown(kAudioOut);
}

void GathryHubController::audioOutPipelineStartTimeOutHandler()
{
    tlog("[GathryHubController audioOutPipelineSetupTimeOutHandler]");
    stopAudioOut();
    reportFailed(kAudioOut);
}

// ---- from the audio bridge ------------------------------------------------------------------------

void GathryHubController::pushAudioOutSamples(std::span<const std::uint8_t> samples)
{
    if (samples.empty()) return;
    ElementRef source;
    {
        std::lock_guard lock(_audioOutLock);
        source = _audioOutAppSrc;
    }
    std::shared_ptr<BuiltPipeline> built = slot(kAudioOut).pipeline.load();
    // Samples that come before audio out plays are dropped.
    if (!source || !GST_IS_APP_SRC(source.get()) || !built || !playingOrAboutTo(*built)) return;
    GstBuffer* buffer = gst_buffer_new_memdup(samples.data(), samples.size());
    if (!buffer) return;
    // The buffer is the source's from here on, whatever the push answers.
    if (gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer) != GST_FLOW_OK) tlog("%s Error pushing frame", kPush);
}

std::optional<double> GathryHubController::setAudioOutHeaderLevel(std::uint8_t level)
{
    const double volume = volumeForLevel(level);
    ElementRef element;
    {
        std::lock_guard lock(_audioOutLock);
        if (volume == _audioOutVolumeValue) return std::nullopt;
        _audioOutVolumeValue = volume;
        element = _audioOutVolume;
    }
    // The element is held only from a build on, and a build stores its pipeline only after it has
    // reset the value: asking for the stored pipeline here would lose a level that comes between,
    // and with it every equal level after it.
    if (element) setNumberProperty(element.get(), "volume", volume);
    return volume;
}

void GathryHubController::setAudioOutControlLevel(std::uint8_t level)
{
    ElementRef element;
    {
        std::lock_guard lock(_audioOutLock);
        element = _audioOutVolume;
    }
    std::shared_ptr<BuiltPipeline> built = slot(kAudioOut).pipeline.load();
    if (element && built && playingOrAboutTo(*built))
        setNumberProperty(element.get(), "volume", volumeForLevel(level));
}

}  // namespace tessura::media
