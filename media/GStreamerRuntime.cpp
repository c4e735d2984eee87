#include "media/GStreamerRuntime.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/resources/Resources.h"
#include "platform/surface/VideoSurfaceSink.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessura::media {

namespace {

struct Runtime {
    std::mutex mutex;
    bool started = false;
    std::shared_ptr<dispatch::Semaphore> up = std::make_shared<dispatch::Semaphore>(0);
    std::atomic<GMainContext*> context{nullptr};
    std::atomic<bool> running{false};
    // Set once on the loop's thread before `running`, loaded and out of the registry.
    GstElementFactory* pictureOverlay = nullptr;
};

Runtime& runtime()
{
    static Runtime* r = new Runtime;  // lives as long as the process and its loop thread
    return *r;
}

const char* envOrNull(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "(null)";
}

// One of the client's own plug-in folders: beside the installed program, else the build tree's.
// Empty when neither is there.
std::string ownFolder(const char* fromProgram, const char* inBuildTree, const char* marker)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    std::vector<fs::path> candidates;
    if (!ec) candidates.push_back((program.parent_path() / fromProgram).lexically_normal());
    candidates.emplace_back(inBuildTree);
    for (const fs::path& folder : candidates)
        if (fs::exists(folder / marker, ec)) return folder.string();
    return {};
}

std::string pluginFolder()
{
    return ownFolder(TESSURA_GST_PLUGIN_INSTALL_FROM_BIN, TESSURA_GST_PLUGIN_BUILD_DIR, "libgstcoreelements.so");
}

std::string onDemandPluginFolder()
{
    return ownFolder(TESSURA_GST_PLUGIN_ON_DEMAND_INSTALL_FROM_BIN, TESSURA_GST_PLUGIN_ON_DEMAND_BUILD_DIR, ".");
}

void prepareEnvironment()
{
    std::string folder = paths::applicationSupport();
    paths::makeDirs(folder);
    std::string registry = folder + "/reg.dat";
    // The registry is rebuilt at every start: a file left by another GStreamer build never misleads us.
    ::unlink(registry.c_str());

    // The registry is built from the plug-ins of our own folder only: links to the Debian plug-ins
    // whose elements our texts and the hub's use. Scanning Debian's whole folder in the process
    // would take most of a second and a hundred megabytes at every start. No user plug-in folder
    // joins the set.
    // GStreamer reads the "_1_0" forms of these first, and a value of the user's there would have
    // it build the registry from folders of the user's choice (Debian's whole folder, or plug-ins
    // of a user folder) and keep it in a file of the user's choice: they go, and ours decide.
    for (const char* versioned : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SCANNER_1_0",
                                  "GST_REGISTRY_1_0"})
        ::unsetenv(versioned);
    if (std::string folder = pluginFolder(); !folder.empty()) {
        ::setenv("GST_PLUGIN_SYSTEM_PATH", folder.c_str(), 1);
    } else {
        ::unsetenv("GST_PLUGIN_SYSTEM_PATH");
        tlog("[GathryHubController initGStreamer] No plug-in folder of our own; using the system's");
    }
    ::setenv("GST_DEBUG", "3,aggregator:0,GST_PADS:0", 1);
    ::setenv("GST_PLUGIN_PATH", "", 1);
    ::setenv("GST_REGISTRY", registry.c_str(), 1);
    ::setenv("GST_REGISTRY_FORK", "no", 1);

    tlog("[GathryHubController initGStreamer] GST_PLUGIN_SYSTEM_PATH: %s", envOrNull("GST_PLUGIN_SYSTEM_PATH"));
    tlog("[GathryHubController initGStreamer] GST_PLUGIN_PATH: %s", envOrNull("GST_PLUGIN_PATH"));
    tlog("[GathryHubController initGStreamer] GST_PLUGIN_SCANNER: %s", envOrNull("GST_PLUGIN_SCANNER"));
    tlog("[GathryHubController initGStreamer] GST_REGISTRY: %s", envOrNull("GST_REGISTRY"));
    tlog("[GathryHubController initGStreamer] GST_DEBUG: %s", envOrNull("GST_DEBUG"));
}

// Loaded before it leaves the registry: a factory loaded later would look itself up there again.
GstElementFactory* withholdFromTexts(const char* name)
{
    GstElementFactory* found = gst_element_factory_find(name);
    if (!found) return nullptr;
    GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(found));
    gst_object_unref(found);
    if (!loaded) return nullptr;
    gst_registry_remove_feature(gst_registry_get(), loaded);
    return GST_ELEMENT_FACTORY(loaded);
}

void runLoop(std::shared_ptr<dispatch::Semaphore> up)
{
    pthread_setname_np(pthread_self(), "gst-main-loop");
    prepareEnvironment();
    // gst_init builds the registry from the folder; a second scan would only repeat it.
    gst_init(nullptr, nullptr);
    runtime().pictureOverlay = withholdFromTexts("gdkpixbufoverlay");
    surface::registerVideoSurfaceSink();
    // The label font must resolve before the first text is laid out.
    resources::registerFontAliases();

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    runtime().context = context;
    runtime().running = true;
    tlog("[GathryHubController init] Start GStreamer's main loop");
    up->signal();
    g_main_loop_run(loop);  // for the life of the process
}

using SharedSemaphore = std::shared_ptr<dispatch::Semaphore>;

gboolean signalSemaphore(gpointer data)
{
    (*static_cast<SharedSemaphore*>(data))->signal();
    return G_SOURCE_REMOVE;
}

}  // namespace

bool initGStreamer(double timeoutSeconds)
{
    Runtime& r = runtime();
    {
        std::lock_guard lock(r.mutex);
        if (!r.started) {
            r.started = true;
            std::thread(runLoop, r.up).detach();
        }
    }
    if (r.running) return true;
    // Every caller waits for the same start-up; a slow start hands the engine out anyway.
    if (r.up->wait(timeoutSeconds)) {
        r.up->signal();  // let the next waiter through too
        return true;
    }
    return r.running;
}

bool loadOnDemandPlugins()
{
    static std::mutex mutex;
    static bool loaded = false;
    static bool any = false;
    std::lock_guard lock(mutex);
    // Two streams may meet the same missing element at once: the one that waited here for the
    // other's load must also try again, or its text fails although the element is there now.
    if (loaded) return any;
    loaded = true;
    const std::string folder = onDemandPluginFolder();
    if (folder.empty()) return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".so") continue;
        GError* error = nullptr;
        if (GstPlugin* plugin = gst_plugin_load_file(entry.path().c_str(), &error)) {
            tlog("[GathryHubController loadPlugins] Loaded %s", gst_plugin_get_name(plugin));
            gst_object_unref(plugin);
            any = true;
        } else {
            tlog("[GathryHubController loadPlugins] Cannot load %s: %s", entry.path().c_str(),
                 error && error->message ? error->message : "unknown error");
            if (error) g_error_free(error);
        }
    }
    return any;
}

GstElement* makePictureOverlay(const char* name)
{
    if (!runtime().running || !runtime().pictureOverlay) return nullptr;
    return gst_element_factory_create(runtime().pictureOverlay, name);
}

GMainContext* gstreamerMainContext()
{
    return runtime().context;
}

BusWatch::BusWatch(GstElement* pipeline, Handler handler, gpointer userData)
{
    GMainContext* context = gstreamerMainContext();
    if (!pipeline || !context) return;
    GstBus* bus = gst_element_get_bus(pipeline);
    if (!bus) return;
    _source = gst_bus_create_watch(bus);
    g_source_set_callback(_source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(handler)), userData,
                          nullptr);
    g_source_attach(_source, context);
    gst_object_unref(bus);
}

BusWatch::~BusWatch()
{
    remove();
}

void BusWatch::remove()
{
    if (!_source) return;
    g_source_destroy(_source);
    g_source_unref(_source);
    _source = nullptr;
    // A dispatch that had already begun may still run on the loop thread; wait for it to end unless
    // we are that thread. The loop dispatches one source at a time, so once our own idle source has
    // run, nothing earlier is running.
    GMainContext* context = gstreamerMainContext();
    if (!context || g_main_context_is_owner(context)) return;
    // The semaphore is shared with the callback: signal() may still be returning when wait() does.
    auto done = std::make_shared<dispatch::Semaphore>(0);
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_HIGH);
    g_source_set_callback(idle, signalSemaphore, new SharedSemaphore(done),
                          [](gpointer data) { delete static_cast<SharedSemaphore*>(data); });
    g_source_attach(idle, context);
    g_source_unref(idle);
    done->wait();
}

}  // namespace tessura::media
