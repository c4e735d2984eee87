#pragma once
// Camera out against the simulated hub's camera receiver, over the real hub session, on synthetic
// cameras: the hub hands out an H.264 or motion-JPEG text, receives on its own loopback address,
// deciphers and decodes, and reports the sizes, codecs and frame counters it saw.

#include "common/Keys.h"
#include "media/GathryHubController.h"
#include "platform/dispatch/Timeouts.h"
#include "tests/media/HubEngineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace tessura::test {

constexpr std::uint32_t kCameraOut = VideoSubsystemCameraOut;

// Our own camera comes first and is never sent; the desk camera has a padded-row format (848 pixels
// of YUYV: 1728 bytes a line).
constexpr const char* kCameras =
    "own|Tessura|2vuy:1920x1080@30;"
    "desk|Desk Camera|2vuy:1920x1080@30,2vuy:1280x720@15-30,yuvs:848x480@15-30,2vuy:640x480@15-30;"
    "fast|Fast Camera|2vuy:320x180@120";

class CameraOutHub : public HubEngineFixture {
protected:
    void startHub(const std::string& address)
    {
        timeouts().watchdogMs = 2000;
        timeouts().pipelineStart = 10.0;
        ASSERT_NO_FATAL_FAILURE(startSimulatedHub(address, {"--router", "--camera", "--heart-beat", "0"}));
        ASSERT_NO_FATAL_FAILURE(joinWithEngine(address));
        settings = {{settings::HubIp, address},     {settings::SizeType, 2},      {settings::CodecType, 0},
                    {settings::BitrateType, "2500"}, {settings::Framerate, 30},    {settings::CameraOutUuid, "desk"}};
    }

    void TearDown() override
    {
        if (engine) {
            engine->setState(VideoSubsystemStateStopped, kCameraOut, std::nullopt);
            waitUntil([&] { return engine->getState(kCameraOut) == VideoSubsystemStateStopped &&
                                   engine->getTransitionStateForVideoSubsystem(kCameraOut) == 0; },
                      15000);
        }
        HubEngineFixture::TearDown();
    }

    bool start(const nlohmann::json& changes = nlohmann::json::object())
    {
        nlohmann::json s = settings;
        s.update(changes);
        engine->setState(VideoSubsystemStatePlaying, kCameraOut, s);
        return waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kCameraOut, 3)); }, 15000);
    }
    bool stop()
    {
        engine->setState(VideoSubsystemStateStopped, kCameraOut, std::nullopt);
        return waitUntil([&] { return delegate.contains(DelegateRecorder::changed(kCameraOut, 0)); }, 15000);
    }
    nlohmann::json stats(bool clear = false)
    {
        nlohmann::json reply = hub->command("camera_stats", {{"clear", clear}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply;
    }
    bool hubDecodes(int more = 15, int ms = 10000)
    {
        int from = stats().value("frames", 0);
        return waitUntil([&] { return stats().value("frames", 0) >= from + more; }, ms);
    }
    // Once the hub has answered a call made now, the engine has taken in every status the hub
    // broadcast before: both travel on the one session, in order, and reach the main queue so.
    bool statusTakenIn()
    {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        client->call("zvrnet.message.get_status", nlohmann::json::array(),
                     [answered](const wamp::CallResult&) { *answered = true; });
        return waitUntil([&] { return answered->load(); });
    }
    // Packets the hub deciphered with `key`, counted since the last clear, reach `count`.
    bool packetsUnder(const std::string& key, int count)
    {
        return waitUntil([&] { return stats()["deciphered"].value(key, 0) >= count; }, 10000);
    }
    // Counts the buffers that reach camera out's payloader, where its payload is still plain.
    std::shared_ptr<std::atomic<int>> countPayloads()
    {
        auto count = std::make_shared<std::atomic<int>>(0);
        media::ElementRef pipeline = engine->pipelineOf(kCameraOut);
        if (!pipeline) return count;
        media::ElementRef payloader = media::ElementRef::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "pay_ENCRYPTION:SRC"));
        media::PadRef pad =
            payloader ? media::PadRef::adopt(gst_element_get_static_pad(payloader.get(), "sink")) : media::PadRef();
        if (!pad) return count;
        gst_pad_add_probe(
            pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                ++**static_cast<std::shared_ptr<std::atomic<int>>*>(data);
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<std::atomic<int>>(count),
            [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(data); });
        return count;
    }
    nlohmann::json calls(const std::string& procedure)
    {
        nlohmann::json reply = hub->command("wamp_received", {{"procedure", procedure}});
        nlohmann::json args = nlohmann::json::array();
        for (const auto& m : reply.value("messages", nlohmann::json::array())) args.push_back(m["args"]);
        return args;
    }

    TempHome home;
    ScopedEnv cameras{"TESSURA_SYNTHETIC_CAMERAS", kCameras};
    nlohmann::json settings;
};

}  // namespace tessura::test
