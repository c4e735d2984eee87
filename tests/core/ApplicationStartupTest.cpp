#include "core/Application.h"
#include "tests/core/RecordingUi.h"
#include "platform/paths/Paths.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tessura;

namespace {

struct ApplicationStartupTest : ::testing::Test {
    // Applications live until the blocks they posted to the main queue have run.
    std::vector<std::unique_ptr<Application>> apps;
    ~ApplicationStartupTest() override
    {
        test::spin(50);
        apps.clear();
    }
    Application& make(const std::string& instance = "com.example.startup")
    {
        apps.push_back(std::make_unique<Application>(deps(instance)));
        return *apps.back();
    }

    test::TempHome home;
    Defaults defaults{home.configHome() + "/tessura/preferences.json"};
    test::RecordingUi ui;

    ApplicationDependencies deps(const std::string& instance = "com.example.startup")
    {
        ApplicationDependencies d;
        d.defaults = &defaults;
        d.ui = &ui;
        d.instanceName = instance;
        d.settingsEnvironment.localizedHostName = [] { return std::string("host"); };
        return d;
    }

    static bool exists(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
};

}  // namespace

TEST_F(ApplicationStartupTest, RefusedLicenceEndsTheStartAndKeepsTheFirstRun)
{
    ui.licenseAnswer = false;
    Application& app = make();
    EXPECT_FALSE(app.awakeFromNib());
    EXPECT_EQ(ui.licenseShown, 1);
    test::spin(50);
    EXPECT_FALSE(exists(paths::stateDir() + "/license_accepted"));
    EXPECT_FALSE(defaults.hasKey("DISPLAY_NAME")) << "nothing after the licence runs";
}

TEST_F(ApplicationStartupTest, AcceptedLicenceIsRememberedAndNotAskedAgain)
{
    {
        Application& app = make();
        ASSERT_TRUE(app.awakeFromNib());
        EXPECT_TRUE(app.isFirstRun());
        EXPECT_TRUE(test::waitUntil([] { return exists(paths::stateDir() + "/license_accepted"); }));
        EXPECT_EQ(app.settings()->SETTING_displayName, "host");
        test::spin(50);
        apps.clear();  // the first copy ends before the next starts
    }
    Application& again = make();
    ASSERT_TRUE(again.awakeFromNib());
    EXPECT_FALSE(again.isFirstRun());
    EXPECT_EQ(ui.licenseShown, 1);
}

TEST_F(ApplicationStartupTest, SecondCopyEndsWhileTheFirstRuns)
{
    Application& first = make("com.example.single");
    ASSERT_TRUE(first.awakeFromNib());
    Application& second = make("com.example.single");
    EXPECT_FALSE(second.awakeFromNib());
    EXPECT_EQ(first.clientRole(), 0);
}
