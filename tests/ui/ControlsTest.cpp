// Custom controls and formatters.

#include "tests/ui/UiTestHelpers.h"
#include "ui/controls/CustomButton.h"
#include "ui/controls/Formatters.h"
#include "ui/controls/ImageView.h"
#include "ui/controls/Scrolling.h"
#include "ui/controls/TextFields.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessura::ui {
namespace {

// Checks what may stand in a field while it is being typed, which is looser than what counts as a
// finished value: an empty digit passes, and so does 999 in an address part.
TEST(Formatters, PartialTextsWhileTyping)
{
    DigitFormatter digit;
    DigitsFormatter digits;
    CodeFormatter code;
    IPAddressDigitFormatter ip;
    struct Case {
        const NumberFormatter* formatter;
        const char* text;
        bool accepted;
    };
    // The code formatter lets a leading space or sign through within its four characters, while
    // the eight-digit one refuses a space between digits.
    const Case cases[] = {
        {&digit, "", true}, {&digit, "7", true}, {&digit, "12", false}, {&digit, "a", false}, {&digit, "-", false},
        {&code, "0042", true}, {&code, "12345", false}, {&code, "12a", false}, {&code, " 12", true},
        {&code, "-12", true},  // a sign reads as part of the integer
        {&ip, "255", true}, {&ip, "2555", false}, {&ip, "999", true}, {&ip, "1.2", false},
        {&digits, "12345678", true}, {&digits, "123456789", false}, {&digits, "1234 678", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.formatter->isPartialStringValid(QString::fromUtf8(c.text)), c.accepted) << '"' << c.text << '"';
}

// Covers both directions, text to value and value to text, and then the validator states that a
// line edit acts on.
TEST(Formatters, FinishedValuesAndHowTheyAreWritten)
{
    DigitFormatter digit;
    CodeFormatter code;
    IPAddressDigitFormatter ip;
    DigitsFormatter digits;
    // Leading zeros are dropped on reading and put back on writing, up to the formatter's width:
    // four places for a code, eight for the digits.
    EXPECT_EQ(code.valueForString("0042"), 42);
    EXPECT_EQ(code.stringForValue(42), "0042");
    EXPECT_EQ(digits.stringForValue(7), "00000007");
    // A missing value has its own text in these three formatters. The address part writes 999,
    // which the check below reads back as no value.
    EXPECT_EQ(digit.stringForValue(std::nullopt), "*");
    EXPECT_EQ(ip.stringForValue(std::nullopt), "999");
    EXPECT_EQ(code.stringForValue(std::nullopt), "");
    // "999" can be typed into an address part but is no value of it.
    EXPECT_FALSE(ip.valueForString("999"));
    EXPECT_EQ(ip.valueForString("255"), 255);
    EXPECT_FALSE(code.valueForString("-12"));

    // validate() takes its text and position by non-const reference, so both have to be variables
    // and not literals.
    int pos = 0;
    QString text = "999";
    // Intermediate lets the text stay in the field without being finished; Invalid, as for 77
    // below, makes a line edit refuse the keystroke.
    EXPECT_EQ(ip.validate(text, pos), QValidator::Intermediate);
    text = "7";
    EXPECT_EQ(digit.validate(text, pos), QValidator::Acceptable);
    text = "77";
    EXPECT_EQ(digit.validate(text, pos), QValidator::Invalid);
}

TEST(Formatters, ALineEditRefusesWhatItsFormatterRefuses)
{
    QLineEdit field;
    field.setValidator(new IPAddressDigitFormatter(&field));
    // The line edit inserts the text of the key event, so the same key code serves for the 2 as
    // well. The fourth press would make 2555, which the validator refuses, leaving 255.
    for (const char* key : {"2", "5", "5", "5"}) test::pressKey(&field, Qt::Key_5, Qt::NoModifier, key);
    EXPECT_EQ(field.text(), "255");
}

TEST(CustomButtonCell, FaceAndTitleColours)
{
    const QColor grey(229, 229, 229), black(0, 0, 0), white(255, 255, 255);
    struct Case {
        CustomButtonCell cell;
        QColor face, title;
    };
    // The flags are mouseOver, isDefault and enabled, in that order. In these cases the face turns
    // black only for an enabled button that is default or under the mouse, while the title turns
    // white under the mouse even when disabled.
    const Case cases[] = {
        {{false, false, true}, grey, black},
        {{true, false, true}, black, white},
        {{false, true, true}, black, white},
        {{true, false, false}, grey, white},  // disabled under the mouse: grey face, white title
        {{false, false, false}, grey, black},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cell.backgroundColor(), c.face) << c.cell.mouseOver << c.cell.isDefault << c.cell.enabled;
        EXPECT_EQ(c.cell.titleColor(), c.title) << c.cell.mouseOver << c.cell.isDefault << c.cell.enabled;
    }
}

TEST(CustomButton, FollowsTheMouseAndIsWiderThanItsTitle)
{
    CustomButton button(QStringLiteral("OK"));
    button.resize(80, 24);
    // A point near the corner shows the face colour without touching the title.
    EXPECT_EQ(test::colourAt(button, 2, 2), QColor(229, 229, 229));
    test::sendEnter(&button);
    EXPECT_EQ(test::colourAt(button, 2, 2), QColor(0, 0, 0));
    test::sendLeave(&button);
    EXPECT_EQ(test::colourAt(button, 2, 2), QColor(229, 229, 229));
    // Set only after the mouse has left and the face is grey again, so the black that follows can
    // come from the default state alone.
    button.setDefault(true);
    EXPECT_EQ(test::colourAt(button, 2, 2), QColor(0, 0, 0));

    const int titleWidth = button.fontMetrics().horizontalAdvance(QStringLiteral("OK"));
    EXPECT_GE(button.sizeHint().width(), titleWidth + 40);
}

TEST(CustomImageView, CallsItsActionWithItselfOnMouseUpAndNothingWithout)
{
    QWidget window;
    // The window owns the view as its parent and deletes it, so the test must not.
    auto* icon = new CustomImageView(&window);
    icon->resize(16, 16);
    // No action is set yet: this click has nothing to call and must simply pass.
    test::sendMouse(icon, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    test::sendMouse(icon, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);

    std::vector<CustomImageView*> senders;
    icon->setAction([&](CustomImageView* sender) { senders.push_back(sender); });
    test::sendMouse(icon, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    test::sendMouse(icon, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    // Comparing the whole list checks two things at once: the action ran exactly once, and it was
    // given this view.
    EXPECT_EQ(senders, std::vector<CustomImageView*>{icon});
}

TEST(ImageView, AClickRecogniserMakesItClickableWithThePointingHand)
{
    QWidget window;
    auto* star = new ImageView(&window);
    // Placed away from the window's origin so that view and window coordinates differ: a click at
    // 4,5 in the view is 34,45 in the window.
    star->setGeometry(30, 40, 16, 16);
    star->setImageName(QStringLiteral("RoomPreferredOff"));
    EXPECT_EQ(star->imageName(), "RoomPreferredOff");
    EXPECT_FALSE(star->image().isNull());

    // Without a click handler, entering must leave the arrow, so the hand seen later is due to the
    // handler.
    test::sendEnter(star);
    EXPECT_EQ(star->cursor().shape(), Qt::ArrowCursor);
    test::sendLeave(star);

    std::vector<QPointF> clicks;
    star->setClickHandler([&](const QPointF& at) { clicks.push_back(at); });
    test::sendEnter(star);
    EXPECT_EQ(star->cursor().shape(), Qt::PointingHandCursor);
    test::sendLeave(star);
    EXPECT_EQ(star->cursor().shape(), Qt::ArrowCursor);

    test::sendMouse(star, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPointF(4, 5));
    test::sendMouse(star, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(4, 5));
    // A press that ends outside the view is no click.
    test::sendMouse(star, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPointF(4, 5));
    // The view is 16 wide, so x = 40 is well outside it. The list must still hold just the first
    // click.
    test::sendMouse(star, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPointF(40, 5));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], QPointF(34, 45));  // in window coordinates
}

TEST(NoFocusSearchField, FocusLeavesTheCaretAtTheEndAndPressesGoBehindIt)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit();
    auto* field = new NoFocusSearchField();
    layout->addWidget(other);
    layout->addWidget(field);
    field->setText(QStringLiteral("Meeting room"));
    // Keyboard focus goes to a widget only in the active window, so nothing below would hold
    // without this.
    ASSERT_TRUE(test::showActive(&window));
    // The other field takes the focus first, so that focusing the search field is a real change
    // and sends it a focus event.
    other->setFocus();

    field->setFocus(Qt::TabFocusReason);  // focusing by keyboard selects all
    EXPECT_FALSE(field->hasSelectedText());
    // "Meeting room" has 12 characters, so 12 is the position behind the last one.
    EXPECT_EQ(field->cursorPosition(), 12);
    EXPECT_EQ(field->textMargins().left(), NoFocusSearchField::kTextInset);

    bool pressReachedParent = false;
    // A filter on the window sees events delivered to the window itself, not those for its
    // children. It therefore notices the press only if the field ignores it and Qt passes it on to
    // the parent.
    struct PressSpy : QObject {
        bool* seen;
        explicit PressSpy(bool* s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress) *seen = true;
            // False lets the event go on to the window as usual; the spy only watches.
            return false;
        }
    } spy(&pressReachedParent);
    window.installEventFilter(&spy);
    test::sendMouse(field, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(pressReachedParent);
}

TEST(TintedCaretLineEdit, DrawsItsCaretInItsOwnColour)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new CustomTextField();
    layout->addWidget(field);
    QPalette p = field->palette();
    // Black and white leave the caret's grey distinct from both, and the field stays empty so that
    // no smoothed letter edges can supply a grey.
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::Text, Qt::white);
    field->setPalette(p);
    ASSERT_TRUE(test::showActive(&window));
    field->setFocus();
    // The picture is worth searching only if the caret is drawn at this moment.
    ASSERT_TRUE(field->isCaretDrawn());

    const QImage picture = field->grab().toImage();
    bool grey = false;
    // Looks for one pixel of exactly 204,204,204 (0.8 of 255) anywhere in the field, since the
    // caret's place depends on the style, and stops at the first.
    for (int x = 0; x < picture.width() && !grey; ++x)
        for (int y = 0; y < picture.height() && !grey; ++y) grey = picture.pixelColor(x, y) == QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    EXPECT_TRUE(grey);
}

TEST(ZeroWidthScroller, TakesNoRoomFromTheList)
{
    QScrollArea area;
    // With no frame, the scroll bar is all that could make the viewport narrower than the area.
    area.setFrameShape(QFrame::NoFrame);
    area.setVerticalScrollBar(new ZeroWidthScroller(Qt::Vertical));
    // Forces the bar to be present, so the full width measured below is not due to a hidden bar.
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget();
    // As wide as the area, so no horizontal bar is needed, and 1000 high against 240, so there is
    // room to scroll by 100.
    content->setFixedSize(200, 1000);
    area.setWidget(content);
    area.resize(200, 240);
    area.show();
    // The layout requests that showing it posted have been handled.
    ASSERT_TRUE(test::drainEventLoop());
    EXPECT_EQ(area.viewport()->width(), 200);
    area.verticalScrollBar()->setValue(100);
    EXPECT_EQ(content->y(), -100);  // it still scrolls
}

}  // namespace
}  // namespace tessura::ui
