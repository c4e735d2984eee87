// The engine's GStreamer start-up in a process whose environment names plug-in folders and a
// registry of the user's own, in the forms GStreamer reads first ("_1_0"): the registry must still
// hold the client's own folder's plug-ins alone, and live in the engine's own file. The start-up
// happens once a process, so this program holds this one test.

#include "media/GStreamerRuntime.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tessura::media {
namespace {

bool inside(const std::string& path, const std::string& folder)
{
    namespace fs = std::filesystem;
    const std::string parent = fs::path(path).lexically_normal().parent_path().string();
    return parent == fs::path(folder).lexically_normal().string();
}

TEST(EngineStartUp, PlugInFoldersAndRegistryOfTheUsersEnvironmentAreNotTaken)
{
    test::TempHome home;
    const std::string usersRegistry = home.path() + "/users-registry.bin";
    test::ScopedEnv systemPath("GST_PLUGIN_SYSTEM_PATH_1_0", std::string(TESSURA_TEST_SYSTEM_PLUGIN_DIR));
    test::ScopedEnv userPath("GST_PLUGIN_PATH_1_0", std::string(TESSURA_TEST_SYSTEM_PLUGIN_DIR));
    test::ScopedEnv registry("GST_REGISTRY_1_0", usersRegistry);
    ASSERT_TRUE(initGStreamer(10.0));

    GList* plugins = gst_registry_get_plugin_list(gst_registry_get());
    int fromFiles = 0;
    for (GList* item = plugins; item; item = item->next) {
        const char* file = gst_plugin_get_filename(GST_PLUGIN(item->data));
        if (!file) continue;  // the elements of the program itself (tessurasink)
        ++fromFiles;
        EXPECT_TRUE(inside(file, TESSURA_TEST_OWN_PLUGIN_DIR)) << file;
    }
    gst_plugin_list_free(plugins);
    EXPECT_GT(fromFiles, 10);
    // Debian's folder has plug-ins that ours does not link.
    EXPECT_FALSE(gst_registry_find_plugin(gst_registry_get(), "videofilter"));
    EXPECT_FALSE(gst_registry_find_plugin(gst_registry_get(), "autodetect"));
    EXPECT_FALSE(std::filesystem::exists(usersRegistry)) << "the registry was kept in the user's file";
}

}  // namespace
}  // namespace tessura::media
