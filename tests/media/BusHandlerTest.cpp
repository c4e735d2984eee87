// The bus handler of every pipeline: an error of a stream's own watchdog fails the stream (the
// engine's tests); any other element's messages, a watchdog of the same name included, are only
// logged, with the exact lines, and warnings of "mmux" not at all.

#include "media/GathryHubController.h"
#include "tests/media/DelegateRecorder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tessura::media {
namespace {

using test::DelegateRecorder;
using test::StderrCapture;

class BusHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = GathryHubController::make();
        engine->setDelegate(&delegate);
    }
    void TearDown() override { engine->setDelegate(nullptr); }
    void deliver(GstMessage* message)
    {
        EXPECT_TRUE(GathryHubController::pipeline_on_bus_message(nullptr, message, engine.get()));
        gst_message_unref(message);
    }
    std::string logPath() const { return home.path() + "/stderr"; }
    static GError* error(const char* text) { return g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, text); }

    test::TempHome home;
    DelegateRecorder delegate;
    std::shared_ptr<GathryHubController> engine;
};

// A watchdog named as a stream's own, which is not the one of the stream's part (a hub's text may
// name its elements as it likes): its error is any element's.
TEST_F(BusHandler, AWatchdogThatIsNoStreamsOwnFailsNothing)
{
    for (const char* name : {"camera_out_watchdog", "video_in_watchdog", "screen_out_watchdog", "screen_in_watchdog",
                             "audio_out_watchdog"}) {
        GstElement* watchdog = gst_element_factory_make("watchdog", name);
        ASSERT_TRUE(watchdog);
        g_object_set(watchdog, "timeout", 8000, nullptr);
        GError* e = error("no buffer");
        StderrCapture log(logPath());
        deliver(gst_message_new_error(GST_OBJECT(watchdog), e, "details"));
        EXPECT_EQ(log.text(), std::string("[GathryHubController pipeline_on_bus_message] Unhandled error from ") + name +
                                  "\n[GathryHubController pipeline_on_bus_message] Error no buffer\n"
                                  "[GathryHubController pipeline_on_bus_message] Details details\n");
        g_error_free(e);
        guint timeout = 1;
        g_object_get(watchdog, "timeout", &timeout, nullptr);
        EXPECT_EQ(timeout, 8000u);
        gst_object_unref(gst_object_ref_sink(watchdog));
    }
    EXPECT_TRUE(delegate.entries().empty());
}

TEST_F(BusHandler, OtherMessagesAreOnlyLogged)
{
    GstElement* encoder = gst_element_factory_make("identity", "encoder");
    GstElement* mmux = gst_element_factory_make("identity", "mmux");
    GError* e = error("broken");
    StderrCapture log(logPath());
    deliver(gst_message_new_error(GST_OBJECT(encoder), e, "more"));
    deliver(gst_message_new_warning(GST_OBJECT(encoder), e, "warned"));
    deliver(gst_message_new_warning(GST_OBJECT(mmux), e, "muxer noise"));
    deliver(gst_message_new_info(GST_OBJECT(encoder), e, "informed"));
    deliver(gst_message_new_eos(nullptr));
    deliver(gst_message_new_eos(GST_OBJECT(encoder)));
    EXPECT_EQ(log.text(),
              "[GathryHubController pipeline_on_bus_message] Unhandled error from encoder\n"
              "[GathryHubController pipeline_on_bus_message] Error broken\n"
              "[GathryHubController pipeline_on_bus_message] Details more\n"
              "[GathryHubController pipeline_on_bus_message] Unhandled warning\n"
              "[GathryHubController pipeline_on_bus_message] Warning broken\n"
              "[GathryHubController pipeline_on_bus_message] Details warned\n"
              "[GathryHubController pipeline_on_bus_message] INFO: informed\n"
              "[GathryHubController pipeline_on_bus_message] End of stream from (NULL)\n"
              "[GathryHubController pipeline_on_bus_message] Unhandled EOS\n"
              "[GathryHubController pipeline_on_bus_message] End of stream from encoder\n"
              "[GathryHubController pipeline_on_bus_message] Unhandled EOS\n");
    g_error_free(e);
    EXPECT_TRUE(delegate.entries().empty());
    gst_object_unref(gst_object_ref_sink(encoder));
    gst_object_unref(gst_object_ref_sink(mmux));
}

}  // namespace
}  // namespace tessura::media
