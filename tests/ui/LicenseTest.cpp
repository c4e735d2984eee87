// The licence agreement: OK only while the agree box is ticked, and the answer of its modal run.

#include "tests/ui/UiTestHelpers.h"
#include "ui/controls/CustomButton.h"
#include "ui/license/LicenseViewController.h"

#include <QCheckBox>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace tessura::ui {
namespace {

// Runs the agreement modally; once it shows, the user does what the function says.
int runAnswering(LicenseViewController& license, const std::function<void(LicenseViewController&)>& user)
{
    QTimer::singleShot(0, [&] { user(license); });
    return license.runModal();
}

TEST(LicenseViewController, OkWorksOnlyWhileTheAgreeBoxIsTicked)
{
    LicenseViewController license;
    QCheckBox* agree = [&] { license.view(); return license.agreeCheckButton(); }();
    EXPECT_FALSE(license.licenseTextView()->toPlainText().isEmpty());
    EXPECT_FALSE(agree->isChecked());
    EXPECT_TRUE(license.okButton()->isDefault());
    for (bool ticked : {false, true, false, true}) {
        agree->setChecked(ticked);
        EXPECT_EQ(license.okButton()->isEnabled(), ticked);
    }
}

TEST(LicenseViewController, TheModalRunAnswersOneOnlyForOk)
{
    struct Case {
        const char* what;
        std::function<void(LicenseViewController&)> user;
        int answer;
    };
    const Case cases[] = {
        {"tick, then OK",
         [](LicenseViewController& l) {
             l.agreeCheckButton()->click();
             l.okButton()->click();
         },
         1},
        {"decline", [](LicenseViewController& l) { l.cancelButton()->click(); }, 0},
        {"decline after ticking",
         [](LicenseViewController& l) {
             l.agreeCheckButton()->click();
             l.cancelButton()->click();
         },
         0},
        {"the close control", [](LicenseViewController& l) { l.view()->window()->close(); }, 0},
        {"OK before ticking, then the close control",
         [](LicenseViewController& l) {
             l.okButton()->click();
             l.view()->window()->close();
         },
         0},
    };
    for (const Case& c : cases) {
        LicenseViewController license;
        EXPECT_EQ(runAnswering(license, c.user), c.answer) << c.what;
        EXPECT_EQ(license.response(), c.answer) << c.what;
        EXPECT_FALSE(license.view()->isVisible()) << c.what;
    }
}

TEST(LicenseViewController, ReadingModeHidesTheAgreeBoxAndTheButtons)
{
    LicenseViewController license;
    license.setBottomControlsHidden(true);
    EXPECT_FALSE(license.agreeCheckButton()->isVisibleTo(license.view()));
    EXPECT_FALSE(license.okButton()->isVisibleTo(license.view()));
    EXPECT_FALSE(license.cancelButton()->isVisibleTo(license.view()));
    license.setBottomControlsHidden(false);
    EXPECT_TRUE(license.agreeCheckButton()->isVisibleTo(license.view()));
    EXPECT_TRUE(license.okButton()->isVisibleTo(license.view()));
}

}  // namespace
}  // namespace tessura::ui
