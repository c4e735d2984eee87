/*
 * Builds a row of image buttons and turns a press on any of them into one JSON record for the
 * row's action. loadView creates the buttons and fills the public pointers; viewDidLoad gives them
 * pictures, hints and press handlers and puts the row in its starting state. After that the status
 * setters decide what shows, each changing its buttons and then invalidating the layout. They call
 * view() first because the button pointers are null until loadView has run. The multipresentation
 * flag must be set before the play status, which reads it.
 */
#include "ui/menus/PresenterMenuItemViewItem.h"

#include "ui/controls/ImageView.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"

#include <QHBoxLayout>

namespace tessura::ui {

namespace {

constexpr int kButtonSize = 24;

// Changes picture and hint together, so a button that switches between two meanings, such as pause
// and resume, cannot show one with the hint of the other.
void setButton(CustomImageView* button, const char* image, const char* tooltipKey)
{
    button->setImageName(QString::fromLatin1(image));
    button->setToolTip(localized(tooltipKey));
}

}  // namespace

PresenterMenuItemViewItem::PresenterMenuItemViewItem(QObject* parent) : CollectionViewItem(parent) {}

// The order of the make calls is the order on screen from left to right. The buttons are children
// of the row, which therefore deletes them.
QWidget* PresenterMenuItemViewItem::loadView()
{
    auto* row = new CustomView();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(6);
    // This stretch and the matching one after the last button share the spare width, which keeps
    // the visible buttons centred however many are hidden.
    layout->addStretch(1);
    const auto make = [row, layout](const char* name) {
        auto* button = new CustomImageView(row);
        // press later reads this object name back and sends it as "view" and "sender", so renaming
        // a button here changes what the action receives.
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(kButtonSize, kButtonSize);
        button->setCursor(Qt::PointingHandCursor);
        layout->addWidget(button);
        return button;
    };
    playImageButton = make("playImageButton");
    addPresentationImageButton = make("addPresentationImageButton");
    stopImageButton = make("stopImageButton");
    pauseResumeImageButton = make("pauseResumeImageButton");
    lockUnlockImageButton = make("lockUnlockImageButton");
    openPresentationImageButton = make("openPresentationImageButton");
    setMeAsSpeakerImageButton = make("setMeAsSpeakerImageButton");
    addRemoveMyCameraImageButton = make("addRemoveMyCameraImageButton");
    layout->addStretch(1);
    return row;
}

// The pictures in the table for pause, lock and camera are only starting values; their status
// setters replace them.
void PresenterMenuItemViewItem::viewDidLoad()
{
    const struct {
        CustomImageView* button;
        const char* action;
        const char* image;
        const char* tooltip;
    } buttons[] = {
        {playImageButton, "PRESENTATION_MENU_ACTION_PLAY_PRESENTATION", "PresenterPlay", "MAINMENU_HINT_PRESENTER_ACQUIRE"},
        {stopImageButton, "PRESENTATION_MENU_ACTION_STOP_PRESENTATION", "PresenterStop", "MAINMENU_HINT_PRESENTER_RELEASE"},
        {pauseResumeImageButton, "PRESENTATION_MENU_ACTION_PAUSE_RESUME_PRESENTATION", "PresenterPause",
         "MAINMENU_HINT_PRESENTER_PAUSE"},
        {lockUnlockImageButton, "PRESENTATION_MENU_ACTION_LOCK_UNLOCK_PRESENTATION", "PresenterLock",
         "MAINMENU_HINT_PRESENTER_LOCK"},
        {openPresentationImageButton, "PRESENTATION_MENU_ACTION_OPEN_PRESENTATION", "PresenterOpenPresentation",
         "MAINMENU_HINT_PRESENTER_OPENWINDOW"},
        {setMeAsSpeakerImageButton, "PRESENTATION_MENU_ACTION_SET_ME_AS_SPEAKER", "PresenterSetMeAsSpeaker",
         "MAINMENU_HINT_WEBCAM_ACTIVESPEAKER"},
        {addRemoveMyCameraImageButton, "PRESENTATION_MENU_ACTION_ADD_REMOVE_MY_CAMERA", "PresenterAddMyCamera",
         "MAINMENU_HINT_WEBCAM_ADD"},
        {addPresentationImageButton, "PRESENTATION_MENU_ACTION_ADD_PRESENTATION", "PresenterAdd",
         "MAINMENU_HINT_PRESENTER_ADD"},
    };
    for (const auto& b : buttons) {
        setButton(b.button, b.image, b.tooltip);
        // Copies the pointer to the string literal, which lives as long as the program; the table
        // itself is gone when this method returns, so the handler must not refer to it.
        const char* action = b.action;
        b.button->setAction([this, action](CustomImageView* sender) { press(sender, action); });
    }
    // With the flag false and status 0, play is the only one of the play, stop and pause buttons
    // that shows at the start.
    setMultipresentation(false);
    setPlayStatus(0);
    setOpenPresentationHidden(true);
    setAddRemoveMyCameraStatus(0);
    setSetMeAsSpeakerHidden(true);
    // The lock button waits for its first status, like the others that start hidden.
    lockUnlockImageButton->hide();
    setAddPresentationHidden(true);
}

// Without an action the press is dropped. The frame is the button's own top left corner mapped to
// the screen plus its size: a button at (500, 40) gives [500, 40, 24, 24].
void PresenterMenuItemViewItem::press(CustomImageView* button, const char* actionValue)
{
    if (!_action) return;
    const QRect frame(button->mapToGlobal(QPoint(0, 0)), button->size());
    const std::string name = button->objectName().toStdString();
    nlohmann::json info = {{"action", actionValue},
                           {"view", name},
                           {"sender", name},
                           {"frame", {frame.x(), frame.y(), frame.width(), frame.height()}}};
    // Calls a copy, so the running callable stays alive even if it replaces the row's action
    // through setAction. No member is used after the call.
    auto action = _action;
    action(info);
}

// Discards the layout's cached sizes, so the next pass counts only the buttons that now show.
void PresenterMenuItemViewItem::relayout()
{
    if (QLayout* layout = view()->layout()) layout->invalidate();
}

// Only stores the flag. The play button follows it at the next setPlayStatus with 1, 2 or 3, not
// here.
void PresenterMenuItemViewItem::setMultipresentation(bool multipresentation)
{
    view();
    _multipresentation = multipresentation;
    relayout();
}

// In statuses 1 to 3 the play button stays only with multipresentation. For example, with the flag
// set, status 2 shows play, stop and a disabled resume button, and status 3 then enables resume.
void PresenterMenuItemViewItem::setPlayStatus(long long status)
{
    view();
    switch (status) {
    case 0:
        playImageButton->show();
        stopImageButton->hide();
        pauseResumeImageButton->hide();
        break;
    case 1:
        playImageButton->setVisible(_multipresentation);
        stopImageButton->show();
        pauseResumeImageButton->show();
        // Needed because status 2 disables this same button, and neither hiding nor showing it
        // would enable it again.
        pauseResumeImageButton->setEnabled(true);
        setButton(pauseResumeImageButton, "PresenterPause", "MAINMENU_HINT_PRESENTER_PAUSE");
        break;
    case 2:
    case 3:
        playImageButton->setVisible(_multipresentation);
        stopImageButton->show();
        pauseResumeImageButton->show();
        // A pause under way cannot be resumed until the hub confirms it.
        pauseResumeImageButton->setEnabled(status == 3);
        setButton(pauseResumeImageButton, "PresenterResume", "MAINMENU_HINT_PRESENTER_RESUME");
        break;
    case 4:
        playImageButton->hide();
        stopImageButton->hide();
        pauseResumeImageButton->hide();
        break;
    default:
        break;
    }
    playImageButton->setToolTip(localized("MAINMENU_HINT_PRESENTER_ACQUIRE"));
    stopImageButton->setToolTip(localized("MAINMENU_HINT_PRESENTER_RELEASE"));
    relayout();
}

// The picture names what a click will do, not the present state: status 1 offers lock, status 2
// offers unlock. An unknown status leaves the button as the last known one set it.
void PresenterMenuItemViewItem::setLockStatus(long long status)
{
    view();
    switch (status) {
    case 0:
        lockUnlockImageButton->hide();
        break;
    case 1:
        setButton(lockUnlockImageButton, "PresenterLock", "MAINMENU_HINT_PRESENTER_LOCK");
        lockUnlockImageButton->show();
        break;
    case 2:
        setButton(lockUnlockImageButton, "PresenterUnlock", "MAINMENU_HINT_PRESENTER_UNLOCK");
        lockUnlockImageButton->show();
        break;
    default:
        break;
    }
    relayout();
}

// As with the lock button, the picture and hint are set before the button shows, so it never
// appears with those of the earlier status.
void PresenterMenuItemViewItem::setAddRemoveMyCameraStatus(long long status)
{
    view();
    switch (status) {
    case 0:
        addRemoveMyCameraImageButton->hide();
        break;
    case 1:
        setButton(addRemoveMyCameraImageButton, "PresenterAddMyCamera", "MAINMENU_HINT_WEBCAM_ADD");
        addRemoveMyCameraImageButton->show();
        break;
    case 2:
        setButton(addRemoveMyCameraImageButton, "PresenterRemoveMyCamera", "MAINMENU_HINT_WEBCAM_REMOVE");
        addRemoveMyCameraImageButton->show();
        break;
    default:
        break;
    }
    relayout();
}

// Changes visibility and hint only; the picture stays the one given in viewDidLoad, as for the
// speaker and add-presentation buttons below.
void PresenterMenuItemViewItem::setOpenPresentationHidden(bool hidden)
{
    view();
    openPresentationImageButton->setHidden(hidden);
    openPresentationImageButton->setToolTip(localized("MAINMENU_HINT_PRESENTER_OPENWINDOW"));
    relayout();
}

void PresenterMenuItemViewItem::setSetMeAsSpeakerHidden(bool hidden)
{
    view();
    setMeAsSpeakerImageButton->setHidden(hidden);
    setMeAsSpeakerImageButton->setToolTip(localized("MAINMENU_HINT_WEBCAM_ACTIVESPEAKER"));
    relayout();
}

void PresenterMenuItemViewItem::setAddPresentationHidden(bool hidden)
{
    view();
    addPresentationImageButton->setHidden(hidden);
    addPresentationImageButton->setToolTip(localized("MAINMENU_HINT_PRESENTER_ADD"));
    relayout();
}

// The cast succeeds for the row that loadView builds and would give null if loadView returned
// another kind of widget.
CustomView* PresenterMenuItemViewItem::customView() { return qobject_cast<CustomView*>(view()); }

}  // namespace tessura::ui
