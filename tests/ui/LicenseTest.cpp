// The licence agreement: OK only while the agree box is ticked, and the answer of its modal run.

#include "tests/ui/UiTestHelpers.h"
#include "ui/controls/CustomButton.h"
#include "ui/license/LicenseViewController.h"

#include <QCheckBox>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QAbstractTextDocumentLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace tessura::ui {
namespace {

// Runs the agreement modally; once it shows, the user does what the function says.
int runAnswering(LicenseViewController& license, const std::function<void(LicenseViewController&)>& user)
{
    // The timer must be set before runModal(), which blocks. It fires once the modal run's event
    // loop turns, and the references stay valid because this function does not return before the
    // run ends.
    QTimer::singleShot(0, [&] { user(license); });
    // The user function has to end the run, by a button or by closing the window, or this call
    // does not return.
    return license.runModal();
}

TEST(LicenseViewController, OkWorksOnlyWhileTheAgreeBoxIsTicked)
{
    LicenseViewController license;
    QCheckBox* agree = [&] { license.view(); return license.agreeCheckButton(); }();
    EXPECT_FALSE(license.licenseTextView()->toPlainText().isEmpty());
    EXPECT_FALSE(agree->isChecked());
    // The box is still unticked here, so OK is the default button even while it is disabled.
    EXPECT_TRUE(license.okButton()->isDefault());
    // The first false changes nothing and so checks the starting state. The second false checks
    // that unticking disables OK again, which a single tick would not show.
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
             // Ticking comes first because click() does nothing on a disabled button.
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
             // This click has no effect as OK is disabled, so the run goes on and closing the
             // window is what ends it with 0.
             l.okButton()->click();
             l.view()->window()->close();
         },
         0},
    };
    for (const Case& c : cases) {
        // A new controller for each case, so that neither a tick nor a response is left over from
        // the case before.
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
    // The view is not shown, so visibility is asked relative to it; isVisible() would be false in
    // either mode.
    EXPECT_FALSE(license.agreeCheckButton()->isVisibleTo(license.view()));
    EXPECT_FALSE(license.okButton()->isVisibleTo(license.view()));
    EXPECT_FALSE(license.cancelButton()->isVisibleTo(license.view()));
    license.setBottomControlsHidden(false);
    EXPECT_TRUE(license.agreeCheckButton()->isVisibleTo(license.view()));
    EXPECT_TRUE(license.okButton()->isVisibleTo(license.view()));
}

// The agreement is drawn in the interface's font, headings and emphasis included (it was drawn
// in the desktop's default font).
TEST(LicenseViewController, TheAgreementIsDrawnInTheInterfacesFont)
{
    LicenseViewController license;
    license.view();
    // A copy, laid out here (the view lays its own out as it is shown).
    const std::unique_ptr<QTextDocument> text(license.licenseTextView()->document()->clone());
    ASSERT_FALSE(text->isEmpty());
    text->setTextWidth(560);
    std::set<std::string> families;
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        // Asking for the rectangle makes the document lay out this block. Without laid-out lines
        // glyphRuns() would return nothing.
        text->documentLayout()->blockBoundingRect(block);
        for (const QGlyphRun& run : block.layout()->glyphRuns(0, block.length()))
            families.insert(run.rawFont().familyName().toStdString());
    }
    // The names come from the fonts the glyphs are really drawn with, fallbacks included. The
    // comparison fails on a second family, and also on an empty set, when no glyphs were found.
    EXPECT_EQ(families, std::set<std::string>{"Roboto"});
}

}  // namespace
}  // namespace tessura::ui
