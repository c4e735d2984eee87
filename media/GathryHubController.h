#pragma once
// The media engine: one object for the life of the process that runs the client's media streams as
// GStreamer pipelines whose texts the hub supplies. Stream control drives it through MediaEngine
// (requests, queries, live changes) and hears back through GathryHubControllerDelegate.
//
// Threads: requests come from any thread; each stream runs its steps in order on its own serial
// queue ("cameraOutQueue", "videoInQueue", "screenOutQueue", "screenInQueue", "audioOutQueue"),
// which is also where hub replies are awaited. Hub replies and events, timers and pointer movements
// arrive on the main queue; captured frames on "screenqueue"; probes on GStreamer's streaming
// threads; bus messages on the engine's GLib main-loop thread. Camera out's pipeline reply, build
// and start call run on the main queue; camera frames arrive on "videoqueue".
//
// Streams in this build: camera out (0), video in (1), screen out (2), screen in (3) and audio out (4).

#include "media/AudioBridge.h"
#include "media/BuiltPipeline.h"
#include "media/CameraFormatSearch.h"
#include "media/MediaEngine.h"
#include "media/NameFitting.h"
#include "media/ScreenOutGeometry.h"
#include "media/SharedCell.h"
#include "media/StreamNames.h"
#include "media/StreamEncryption.h"
#include "platform/capture/CameraCapture.h"
#include "platform/capture/CapturedFrame.h"
#include "platform/capture/Displays.h"
#include "platform/capture/PointerMonitor.h"
#include "platform/capture/ScreenCapture.h"
#include "platform/dispatch/Dispatch.h"

#include <gst/app/gstappsink.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace tessura::media {

class VideoLinkServer;

class GathryHubController final : public MediaEngine,
                                  public std::enable_shared_from_this<GathryHubController>,
                                  private AudioBridgeTarget {
public:
    // The engine of the process, made (with GStreamer's start-up, waited for at most
    // timeouts().engineStart) by the first caller.
    static std::shared_ptr<GathryHubController> shared();
    // An engine of its own, beside the shared one (tests). GStreamer is the process's.
    static std::shared_ptr<GathryHubController> make();
    ~GathryHubController() override;

    // Waits, at most `seconds`, until the work already on the streams' queues has run (a stop
    // asked of a stream that had already stopped still runs there): the program must not tear
    // down what that work uses (the capture's X connections, the log) under it. False on time-out.
    bool waitForQueuedWork(double seconds);

    // MediaEngine
    void setWamp(const wamp::WampClientPtr& wamp) override;
    void setDelegate(GathryHubControllerDelegate* delegate) override;
    void setState(std::uint32_t state, std::uint32_t videoSubsystem,
                  const std::optional<nlohmann::json>& settings) override;
    std::uint32_t getState(std::uint32_t videoSubsystem) override;
    std::uint32_t getTransitionStateForVideoSubsystem(std::uint32_t videoSubsystem) override;
    void changeSetting(const std::string& key, std::uint32_t videoSubsystem, const nlohmann::json& value) override;
    // Takes the stream key pair a status names (StreamKeyStore::apply); every status the engine
    // reads itself goes through here too.
    void applyStreamKeys(const nlohmann::json& status) override;

    // The presenter flags and the hub's audio flag as the last status or refresh left them.
    bool presenterStreamAvailable() const { return FLAG_presenterStreamAvailable; }
    bool presenterPaused() const { return FLAG_presenterPaused; }
    bool audioOn() const { return FLAG_audioOn; }

    // The stream's current pipeline (a reference of the caller's own), for diagnostics and tests.
    ElementRef pipelineOf(std::uint32_t videoSubsystem);

    // Refreshes the presenter flags from "zvrnet.message.get_status"; waits for the reply at most
    // timeouts().hubReply, except on the main thread, where it only starts the refresh.
    void updatePresenterFlags();

    // Stream steps: each puts one block on the stream's queue and returns at once.
    void readyScreenOut();
    void playScreenOut();
    void pauseScreenOut();
    void stopScreenOut();
    void readyCameraOut();
    void playCameraOut();
    void stopCameraOut();
    void readyVideoIn();
    void playVideoIn();
    void stopVideoIn();
    void readyScreenIn();
    void playScreenIn();
    void pauseScreenIn();
    void stopScreenIn();
    void readyAudioOut();
    void playAudioOut();
    void stopAudioOut();

    // Where video in's decoded audio goes ("audioappsink": F32LE, 44.1 kHz, interleaved stereo). The
    // handler runs on a GStreamer streaming thread with each sample, borrowed for the call; without
    // one the samples are dropped. The audio bridge sets it.
    using VideoInAudioSampleHandler = std::function<void(GstSample* sample)>;
    void setVideoInAudioSampleHandler(VideoInAudioSampleHandler handler);
    // Video in's "volume" element while its pipeline is held (a reference of the caller's own, so a
    // teardown meanwhile cannot release it under the caller); none otherwise.
    ElementRef videoInAudioVolume();
    // Hands the video link's number to the camera host (its LinkAddress property): called by video
    // in's play with the number of the socket it serves. Blocks for at most the bus call's wait.
    void setVideoDriverPort(unsigned int port);

    // Audio out's entries for the audio bridge, from any thread. Samples (F32LE, interleaved, two
    // channels, 44100 a second) go into audio out's source while its pipeline plays or is on its
    // way to PLAYING; otherwise (before the hub plays us, after a stop) they are dropped. The source
    // holds at most 100 ms of them, dropping the oldest, however slowly the hub's text takes them.
    void pushAudioOutSamples(std::span<const std::uint8_t> samples);
    // A level (0-255) from the driver's packet headers: its volume is applied to audio out's volume
    // element (when there is one) only when it differs from the last one applied this way; that
    // volume is returned then, for the bridge to give screen out's audio too.
    std::optional<double> setAudioOutHeaderLevel(std::uint8_t level);
    // A level from the driver's control messages: applied while audio out's pipeline plays; the
    // level last applied from headers stays as it was.
    void setAudioOutControlLevel(std::uint8_t level);

    // The audio bridge's listeners (AudioBridge.h): each logs its name and returns at once.
    void startListeningAudioOut();
    void stopListeningAudioOut();
    void startListeningAudioIn();
    void stopListeningAudioIn();
    void startListeningAudioControl();
    void stopListeningAudioControl();
    // Whether the virtual drivers are installed (PluginsInstallState), asked each time a listener
    // starts; the listeners stay off while none is given or it answers 0. For every engine.
    static void setPluginsAreInstalled(std::function<int()> pluginsAreInstalled);
    // The bridge's flags, for diagnostics and tests.
    bool isListening(AudioBridge::Listener listener) const { return _audioBridge->isListening(listener); }

    // Hands a captured screen frame to screen out (capture thread).
    void captureOutput(const std::shared_ptr<const capture::CapturedFrame>& frame);
    // Hands a camera frame to camera out ("videoqueue"): pushed only while the source holds nothing.
    void captureOutput(VideoSubsystem output, const std::shared_ptr<const capture::CapturedFrame>& frame);

    // The camera format search (any thread; see CameraFormatSearch.h).
    static std::optional<SuitableCameraFormat> getSuitableDeviceResolutionForDevice(
        const std::vector<capture::CameraFormat>& formats, std::int32_t width, std::int32_t height,
        const std::optional<std::vector<double>>& framerates)
    {
        return media::getSuitableDeviceResolutionForDevice(formats, width, height, framerates);
    }
    static VideoDimensions findNextSuitableDimensionsForWidth(std::int32_t width, std::int32_t height)
    {
        return media::findNextSuitableDimensionsForWidth(width, height);
    }

    // Bus handler of every pipeline of the engine (GLib main-loop thread); always keeps the watch.
    static gboolean pipeline_on_bus_message(GstBus* bus, GstMessage* message, gpointer userData);

private:
    GathryHubController();
    void _init();
    // The stream whose own watchdog `source` is; nothing for any other element.
    std::optional<std::uint32_t> streamOfWatchdog(GstObject* source);

    // ---- every stream ------------------------------------------------------------------------
    struct StreamSlot {
        std::atomic<std::uint32_t> state{0};
        std::atomic<std::uint32_t> transition{0};
        nlohmann::json settings;  // null until a request brings some; guarded by the state lock
        std::shared_ptr<dispatch::Queue> queue;
        std::mutex timerLock;
        std::shared_ptr<dispatch::Timer> pipelineSetupTimer;
        SharedCell<BuiltPipeline> pipeline;
        std::atomic<std::uint64_t> firstBufferTime{0};
    };
    StreamSlot& slot(std::uint32_t stream) { return _streams[stream]; }
    nlohmann::json settingsOf(std::uint32_t stream);
    // Sets the state and transition under the state lock.
    void setStreamState(std::uint32_t stream, std::uint32_t state, std::uint32_t transition);
    void async(std::uint32_t stream, void (GathryHubController::*step)());

    // Calls the delegate, if one is set, counted among the calls in flight (setDelegate).
    void callDelegate(const std::function<void(GathryHubControllerDelegate&)>& call);
    void reportStateChanged(std::uint32_t stream, std::uint32_t state);
    void reportStateChangeFailed(std::uint32_t stream);
    void reportFailed(std::uint32_t stream);
    void refuse(std::uint32_t stream, const char* line);
    // The entry of a stream step, under the state lock: `refusal` names the log line of a state
    // and transition the step refuses (refused: logged and reported, false); otherwise the stream
    // enters `transition`. `previousState`, when given, receives the state found.
    using Refusal = const char* (*)(std::uint32_t state, std::uint32_t transition);
    bool enterTransition(std::uint32_t stream, std::uint32_t transition, Refusal refusal,
                         std::uint32_t* previousState = nullptr);
    // Who asks a stream to play. Stream control's request is refused, and the refusal reported,
    // when it does not fit the stream. An offer (the hub's "pipeline_ready", the engine's own play
    // of screen in) plays only a stream that waits for it, ready or paused in no transition;
    // anything else drops it with a log line and no report: a stream stopped meanwhile stays
    // stopped, with no transition left behind to refuse its next start.
    enum class PlayCause { Request, Offer };
    // Puts the stream's play step on its queue.
    void play(std::uint32_t stream, PlayCause cause);
    // The entry of a play step, under the state lock (enterTransition for a request).
    bool enterPlay(std::uint32_t stream, PlayCause cause, Refusal refusal, std::uint32_t* previousState = nullptr);

    wamp::WampClientPtr wampClient();
    bool sessionConnected();

    void armStartTimer(std::uint32_t stream, void (GathryHubController::*handler)());
    void invalidateStartTimer(std::uint32_t stream);
    void failStep(std::uint32_t stream, void (GathryHubController::*stop)());

    // Asks the hub for a pipeline text and waits; nothing (logged with the prefix) when the step fails.
    std::optional<std::string> fetchPipelineText(const char* prefix, const nlohmann::json& args);
    void releasePipeline(std::uint32_t stream);
    // Parses the completed text (whose senders may send only to `hubIp`); a text that does not build,
    // or that holds an element it may not, is logged with the prefix and `failure` ("Unable to build
    // pipeline" unless told).
    std::shared_ptr<BuiltPipeline> buildPipeline(const char* prefix, const std::string& text, const std::string& hubIp,
                                                 const char* failure = nullptr);
    // Makes the engine's own part from its text and attaches it at the joint; false (logged as
    // buildPipeline does) when that fails.
    static bool attachOwnPart(const char* prefix, BuiltPipeline& built, const char* partName, const std::string& partText,
                              const std::string& joint, const char* failure = nullptr);
    static bool attachOwnPart(const char* prefix, BuiltPipeline& built, const ElementRef& part, const std::string& joint,
                              const char* failure = nullptr);
    void addPlayingDetection(std::uint32_t stream, BuiltPipeline& built);
    static GstPadProbeReturn playingProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    // True when the stream was reported playing; false when it is not starting to play (a
    // pipeline set playing while ready, or one being stopped), and the probe then stays.
    bool streamSeenPlaying(std::uint32_t stream, GstClockTime after);
    // The cipher probes of the pipeline (Encrypt for outgoing streams, Decrypt for incoming ones).
    // False (logged with the step's prefix) when a tagged element's payload cannot be transformed
    // while the pair is not off: the step fails, nothing is sent.
    bool addEncryption(BuiltPipeline& built, const char* prefix);
    bool addDecryption(BuiltPipeline& built, const char* prefix);
    bool addCryptProbes(BuiltPipeline& built, const char* prefix, CryptDirection direction);
    // Teardown of a stream's pipeline: watchdog off, bus watch gone, stream-specific release, NULL,
    // then (0, 0) and stateChanged 0.
    void teardown(std::uint32_t stream);

    // ---- screen in and video in (incoming streams) ------------------------------------------
    void runReadyScreenIn();
    void runPlayScreenIn(PlayCause cause);
    void runPauseScreenIn();
    void runStopScreenIn();
    void screenInPipelineStartTimeOutHandler();
    // Main queue: releases the pipeline the stop found, and reports the stop only when no newer
    // ready step has begun since (`generation`).
    void teardownScreenIn(const std::shared_ptr<BuiltPipeline>& built, std::uint64_t generation);

    void runReadyVideoIn();
    void runPlayVideoIn(PlayCause cause);
    void runStopVideoIn();
    void videoInPipelineStartTimeOutHandler();
    // Main queue: the hub's reply to the ready step of `generation`; dropped when that step is no
    // longer current (a stop or a newer ready came since).
    void videoInPipelineReply(std::uint64_t generation, const wamp::CallResult& result);
    void failVideoInStep(std::uint64_t generation);
    void teardownVideoIn(const std::shared_ptr<BuiltPipeline>& built);
    void changeVideoInView(const nlohmann::json& view);
    void addVideoInAudioSink(BuiltPipeline& built);
    static GstFlowReturn video_in_audio_sample_callback(GstAppSink* sink, gpointer userData);

    // The video link (media/VideoLink.cpp). The marker probe writes the frame marker into every
    // frame of the link's branch and posts "NEW_FRAME_SIZE_EVENT" when the served size changes.
    // Frames reach it while a reader is connected (the branch drops them before converting else),
    // so a new size is announced when the first reader gets it.
    void addFrameMarkerProbe(BuiltPipeline& built);
    static GstPadProbeReturn frameMarkerProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    // Opens the link's socket for the playing pipeline and hands its number over.
    void startVideoLink(const std::shared_ptr<BuiltPipeline>& built);
    // Closes the link's socket, when it serves `built` (any pipeline's when null).
    void stopVideoLink(const BuiltPipeline* built);

    // The hub's data, not its text, gives the picture's size. Every source pad of the pipeline,
    // and every one added later, gets a downstream-event probe: caps of a picture beyond
    // hub_text_limits (HubTextElements.h) go no further than the pad that first shows them (the
    // parser's, before the decoder has sized anything by them; in a text without a parser, the
    // decoder's own), whose data then meets "not negotiated"; the stream fails
    // (picturesBeyondLimits) with a log line that names the size.
    void addPictureBound(std::uint32_t stream, const std::shared_ptr<BuiltPipeline>& built);
    // Main queue: stops the stream and reports it failed, when `built` is still its pipeline.
    void picturesBeyondLimits(std::uint32_t stream, const std::weak_ptr<BuiltPipeline>& built);
    // A downstream-event probe on the watchdog's source pad that posts "RESIZE_EVENT" for caps
    // events: for screen in only when the size differs from the last one reported.
    void addSizeReport(std::uint32_t stream, BuiltPipeline& built);
    void sizeSeen(std::uint32_t stream, int width, int height);
    // Points the pipeline's video-overlay sink at the surface of `view` (a surface handle).
    static void attachOverlay(BuiltPipeline& built, const nlohmann::json& view);
    static bool hasOverlay(BuiltPipeline& built);
    // Blanks the surface of `view`: the picture goes with its stream.
    static void clearViewSurface(const nlohmann::json& view);

    // ---- hub session, status and flags --------------------------------------------------------
    void handlePipelineReady(const wamp::Event& event);
    void handleStatusChanged(const wamp::Event& event);
    // Presenter flags from a status: firstEntryGivesPaused says whether the first entry also gives
    // the paused flag when no entry is the shown presenter's (the event keeps the paused flag, the
    // refresh takes both).
    void applyPresenterFlags(const nlohmann::json& status, bool firstEntryGivesPaused);

    // ---- camera out ---------------------------------------------------------------------------
    // What a ready step chose, carried to its pipeline reply.
    struct CameraOutChoice {
        std::uint64_t generation = 0;
        CameraOutFormat format;
        nlohmann::json settings;
    };
    void runReadyCameraOut();
    void runPlayCameraOut(PlayCause cause);
    void runStopCameraOut();
    void cameraOutPipelineStartTimeOutHandler();
    // The camera and its format for the ready step; false (logged) when the step fails.
    bool prepareCameraOutCapture(const nlohmann::json& settings, CameraOutFormat& chosen);
    void cameraOutPipelineReply(const CameraOutChoice& choice, const wamp::CallResult& result);
    std::shared_ptr<BuiltPipeline> buildCameraOutPipeline(const CameraOutChoice& choice, const std::string& hubText);
    // True while the ready step of `generation` is the stream's newest step and still under way.
    bool cameraOutReadyIsCurrent(std::uint64_t generation);
    // Fails the ready step of `generation`, unless a stop or a newer ready took the stream over.
    void failCameraOutReady(std::uint64_t generation);
    void releaseCameraOutCapture();
    ElementRef cameraOutAppSrc();

    // ---- screen out ---------------------------------------------------------------------------
    void runReadyScreenOut();
    void runPlayScreenOut(PlayCause cause);
    void runPauseScreenOut();
    void runStopScreenOut();
    void screenOutPipelineStartTimeOutHandler();
    void screenOutPauseTimerFired(const std::shared_ptr<BuiltPipeline>& pausedPipeline);
    void cancelScreenOutPauseTimer();
    // Asks the hub for its text, completes, checks and builds it; nothing (logged) when that fails.
    std::shared_ptr<BuiltPipeline> buildScreenOutPipeline(const nlohmann::json& settings, int framerate,
                                                          double multiplier);
    // False (logged) when the pipeline may not run.
    bool placeScreenOutHead(BuiltPipeline& built);
    bool setUpScreenOutPipeline(BuiltPipeline& built, const nlohmann::json& settings);
    // The raw UYVY caps the screen source announces.
    static void setScreenSourceCaps(GstElement* source, int width, int height, int framerate);
    void addScreenOutAudioBranch(BuiltPipeline& built);
    static void audio_pipeline_need_data_cb(GstElement* source, guint length, gpointer userData);
    void addEncoderProbe(BuiltPipeline& built);
    // Capture session: the one kept is reused only when it was made for the same display, cursor,
    // rate and scale.
    bool prepareScreenOutCapture(const nlohmann::json& settings, double multiplier);
    void startScreenOutCapture();
    // A stopped session stays for the next start unless released.
    enum class CaptureRelease { Keep, IfRunning, Always };
    void stopScreenOutCapture(CaptureRelease release);
    void screenOutFrameSetup(BuiltPipeline& built, const capture::CapturedFrame& frame);
    void updateScreenOutSize();

    // Geometry and overlays
    struct ScreenOutLayout {
        std::optional<capture::DisplayInfo> selectedScreen;
        ScreenDimensions dims;
        Margins margins;
        double scaleX = 1.0;
        double scaleY = 1.0;
    };
    std::shared_ptr<const ScreenOutLayout> screenOutLayout() const { return _screenOutLayout.load(); }
    void setScreenDimensions();
    void setPresenterInfoName();
    void updatePresenterInfo();
    void setOSDInfoForText(bool paused);
    void updatePointerMonitors();
    void removePointerMonitors();
    void pointerMoved(capture::PointerLocation location);
    void updatePointerVisibilityWithCursorOnScreen(bool onScreen);
    std::shared_ptr<BuiltPipeline> screenOutPipeline() { return slot(VideoSubsystemScreenOut).pipeline.load(); }

    // ---- audio out ----------------------------------------------------------------------------
    void runReadyAudioOut();
    void runPlayAudioOut(PlayCause cause);
    void runStopAudioOut();
    void audioOutPipelineStartTimeOutHandler();
    // The hub's text ("OPUS", else "H264") within one wait; nothing when the step failed (logged,
    // reported and stopped).
    std::optional<std::string> fetchAudioOutPipelineText(const std::string& ownAddress);
    std::shared_ptr<BuiltPipeline> buildAudioOutPipeline(const std::string& hubText, const std::string& hubIp);

    // ---- audio bridge ---------------------------------------------------------------------------
    int pluginsAreInstalled() override;
    bool videoInStoppedOrStopping() override;
    void audioOutSamples(std::span<const std::uint8_t> samples) override { pushAudioOutSamples(samples); }
    void audioOutHeaderLevel(std::uint8_t level) override;
    void audioOutControlLevel(std::uint8_t level) override;
    void videoInControlLevel(std::uint8_t level) override;
    // Screen out's audio volume while its pipeline is held (and, when asked, playing); the pipeline
    // comes along so the element cannot go while it is set.
    std::pair<std::shared_ptr<BuiltPipeline>, GstElement*> screenOutAudioVolume(bool playingOnly);

    // ---- fields -------------------------------------------------------------------------------
    std::array<StreamSlot, kVideoSubsystemCount> _streams;
    std::mutex _stateChangeCondition;  // the state lock: states, transitions and settings

    std::mutex _wampLock;
    wamp::WampClientPtr _wamp;
    std::atomic<GathryHubControllerDelegate*> _delegate{nullptr};
    // The delegate's calls in flight, on whatever thread: a delegate taken away is called no more
    // once setDelegate has returned (the application goes while the streams' queues still report).
    std::mutex _delegateCallsLock;
    std::condition_variable _delegateCallsDone;
    int _delegateCalls = 0;

    std::atomic<bool> FLAG_presenterStreamAvailable{false};
    std::atomic<bool> FLAG_presenterPaused{false};
    std::atomic<bool> FLAG_audioOn{false};
    StreamKeyStore _cryptoKeys;  // the hub's "cryptoKey" and "cryptoNonce"

    // Camera out. Each ready and each stop takes a new generation: a pipeline reply builds only for
    // the ready step that asked for it, while that step is still under way.
    std::atomic<std::uint64_t> _cameraOutGeneration{0};
    std::mutex _cameraOutCaptureLock;  // the three below
    std::optional<capture::CameraDeviceInfo> _activeCameraDevice;
    std::unique_ptr<capture::CameraLock> _activeCameraLock;
    std::shared_ptr<capture::CameraCaptureSession> _cameraOutSession;
    // "videosrc": each push takes its own reference under the lock, so a teardown that lets go of
    // the source never pulls it from under a push.
    std::mutex _cameraOutAppSrcLock;
    ElementRef _cameraOutAppSrc;

    std::mutex _screenOutSessionLock;
    std::shared_ptr<capture::ScreenCaptureSession> _screenOutSession;
    SharedCell<const ScreenOutLayout> _screenOutLayout;
    std::atomic<int> _screenOutLastBufferWidth{0};
    std::atomic<int> _screenOutLastBufferHeight{0};
    std::atomic<std::int64_t> _screenOutPipelineInitialPts{-1};

    std::mutex _presenterInfoSetupLock;  // one name fitting at a time
    std::mutex _presenterInfoLock;
    FittedLabel _presenterInfo;

    std::mutex _pointerMonitorLock;
    std::unique_ptr<capture::PointerMonitor> _osdMouseMonitor;

    // The ready step that is current; a stop (video in) or a newer ready moves it on. Guarded by
    // the state lock.
    std::uint64_t _screenInGeneration = 0;
    std::uint64_t _videoInGeneration = 0;
    std::atomic<int> _screenInWidth{0};
    std::atomic<int> _screenInHeight{0};
    std::atomic<SizeType> _videoInSize{0};
    std::mutex _videoInAudioLock;  // the volume element and the sample handler
    ElementRef _videoInAudioVolume;
    std::shared_ptr<const VideoInAudioSampleHandler> _videoInAudioSampleHandler;
    std::mutex _videoLinkLock;  // the two below
    std::shared_ptr<VideoLinkServer> _videoLink;
    const BuiltPipeline* _videoLinkPipeline = nullptr;  // the pipeline whose sink the server feeds

    std::mutex _screenOutPauseTimerLock;
    std::shared_ptr<dispatch::Timer> _screenOutPauseTimer;

    // Audio out's source and volume element, each held with a reference of its own until the next
    // build, and the volume last applied from the driver's headers. Pushes copy the source's
    // reference under the lock, so a teardown or rebuild meanwhile cannot release it under them.
    std::mutex _audioOutLock;
    ElementRef _audioOutAppSrc;
    ElementRef _audioOutVolume;
    double _audioOutVolumeValue = 0.0;

    // Made last and ended first: its listeners call into the engine.
    std::unique_ptr<AudioBridge> _audioBridge;
};

}  // namespace tessura::media
