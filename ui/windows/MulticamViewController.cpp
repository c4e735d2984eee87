/*
 * Builds the layout controls, turns clicks into hub calls and mirrors hub statuses back into the
 * controls. A click runs through controlAction to sendCall; a status runs through updateControls,
 * a one-shot timer and controlsForStatus to applyControls. _mirrored keeps the last state derived
 * from a status, and the controls return to it when a call fails or no caller is set. _generation
 * lets a late failure see that it is outdated. Statuses and the enabling step after a click share
 * one job slot, so scheduling either drops the other.
 */
#include "ui/windows/MulticamViewController.h"

#include "common/Keys.h"
#include "platform/log/Log.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"
#include "ui/windows/TitleBar.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace tessura::ui {

using json = nlohmann::json;

namespace {

// The enumerator's value is the control's position in _buttons, so it must stay within that
// array's ten slots.
constexpr int index(MulticamControl control) { return static_cast<int>(control); }

// Pairs a control with the localization key of its label. loadView makes the widgets from these
// tables and viewDidLoad connects them, so a control left out would keep a null pointer in
// _buttons.
struct ControlText {
    MulticamControl control;
    const char* key;
};

// The order of the rows is the order of the radios on screen, from top to bottom.
constexpr ControlText kLayoutRadios[] = {
    {MulticamControl::GridRadio, "MULTICAMLAYOUT_GRIDVIEW"},
    {MulticamControl::ActiveSpeakerRadio, "MULTICAMLAYOUT_ACTIVESPEAKERVIEW"},
    {MulticamControl::ActiveSpeakerAndThumbnailsRadio, "MULTICAMLAYOUT_ACTIVESPEAKERTHUMBNAILSVIEW"},
};
constexpr ControlText kPositionRadios[] = {
    {MulticamControl::TopRadio, "MULTICAMLAYOUT_THUMBNAILS_TOP"},
    {MulticamControl::RightRadio, "MULTICAMLAYOUT_THUMBNAILS_RIGHT"},
    {MulticamControl::LeftRadio, "MULTICAMLAYOUT_THUMBNAILS_LEFT"},
    {MulticamControl::BottomRadio, "MULTICAMLAYOUT_THUMBNAILS_BOTTOM"},
};
constexpr ControlText kCheckBoxes[] = {
    {MulticamControl::FillBox, "MULTICAMLAYOUT_FILL_I"},
    {MulticamControl::RemoveBox, "MULTICAMLAYOUT_REMOVEHUBWEBCAM"},
    {MulticamControl::LockBox, "MULTICAMLAYOUT_LOCKHUBWEBCAM"},
};

// Serves the log lines only; radios of one group share a name.
const char* actionName(MulticamControl control)
{
    switch (control) {
    case MulticamControl::GridRadio:
    case MulticamControl::ActiveSpeakerRadio:
    case MulticamControl::ActiveSpeakerAndThumbnailsRadio: return "layoutRadioAction:";
    case MulticamControl::TopRadio:
    case MulticamControl::RightRadio:
    case MulticamControl::LeftRadio:
    case MulticamControl::BottomRadio: return "thumbnailRadioAction:";
    case MulticamControl::FillBox: return "fullMulticamAction:";
    case MulticamControl::RemoveBox: return "removeWebcamAction:";
    case MulticamControl::LockBox: return "lockWebcamAction:";
    }
    return "";
}

// None would also end in the default and give GridRadio, so applyControls checks for None before
// it asks.
MulticamControl layoutControl(MulticamLayout layout)
{
    switch (layout) {
    case MulticamLayout::ActiveSpeaker: return MulticamControl::ActiveSpeakerRadio;
    case MulticamLayout::ActiveSpeakerAndThumbnails: return MulticamControl::ActiveSpeakerAndThumbnailsRadio;
    default: return MulticamControl::GridRadio;
    }
}

// As with the layouts, None must be ruled out by the caller, or it would come back as TopRadio.
MulticamControl positionControl(MulticamPosition position)
{
    switch (position) {
    case MulticamPosition::Right: return MulticamControl::RightRadio;
    case MulticamPosition::Left: return MulticamControl::LeftRadio;
    case MulticamPosition::Bottom: return MulticamControl::BottomRadio;
    default: return MulticamControl::TopRadio;
    }
}

QLabel* heading(const char* key, QWidget* parent)
{
    auto* label = new QLabel(localized(key), parent);
    label->setFont(ui::font("Roboto-Regular"));
    return label;
}

// Hub completions are expected on the main thread; one that comes from elsewhere is moved there.
void onMainThread(std::function<void()> block)
{
    // On the main thread the block runs at once, before this function returns; from another thread
    // it runs later, so it must own what it uses.
    if (QThread::currentThread() == qApp->thread()) block();
    else QMetaObject::invokeMethod(qApp, std::move(block), Qt::QueuedConnection);
}

}  // namespace

MulticamViewController::MulticamViewController(QObject* parent)
    : MulticamPreviewController("MulticamUndock", "MULTICAMLAYOUT_UNDOCK", parent)
{
    _updateControlsTimer.setSingleShot(true);
    _updateControlsTimer.setInterval(kUpdateControlsDelayMs);
    connect(&_updateControlsTimer, &QTimer::timeout, this, [this] {
        // The slot is emptied before the job runs, so a job that schedules a new one does not have
        // it cleared afterwards.
        if (auto job = std::exchange(_updateControlsJob, nullptr)) job();
    });
}

// Creates and arranges the widgets only; the texts of the controls, their fonts and click handlers
// follow in viewDidLoad.
QWidget* MulticamViewController::loadView()
{
    auto* root = new CustomView();
    root->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Has to come first: the layouts below place the title bar, the letterbox and the button made
    // here.
    makeSharedViews(root);
    // Raises the shared minimum of 320 by 180, still at 16:9.
    _multicamContentView->setMinimumSize(384, 216);

    _multicamPreviewLabel = new QLabel(root);
    auto* previewHeader = new QHBoxLayout();
    previewHeader->setContentsMargins(0, 0, 0, 0);
    previewHeader->addWidget(_multicamPreviewLabel);
    previewHeader->addStretch(1);
    previewHeader->addWidget(_multicamUndockButton);

    auto column = [root](const char* headingKey) {
        auto* box = new QVBoxLayout();
        box->setSpacing(6);
        box->addWidget(heading(headingKey, root));
        return box;
    };
    QVBoxLayout* layouts = column("MULTICAMLAYOUT_LAYOUT");
    // A button group is exclusive by default, so checking one radio unchecks the others in it.
    // Separate groups keep the layout and the position independent of each other.
    _layoutGroup = new QButtonGroup(root);
    for (const ControlText& c : kLayoutRadios) {
        auto* radio = new QRadioButton(root);
        _layoutGroup->addButton(radio);
        _buttons[index(c.control)] = radio;
        layouts->addWidget(radio);
    }
    layouts->addStretch(1);
    // The position radios are stacked in a view of their own.
    auto* positionStack = new QWidget(root);
    auto* positions = new QVBoxLayout(positionStack);
    positions->setContentsMargins(0, 0, 0, 0);
    positions->setSpacing(6);
    positions->addWidget(heading("MULTICAMLAYOUT_THUMBNAILS", positionStack));
    _positionGroup = new QButtonGroup(root);
    for (const ControlText& c : kPositionRadios) {
        auto* radio = new QRadioButton(positionStack);
        _positionGroup->addButton(radio);
        _buttons[index(c.control)] = radio;
        positions->addWidget(radio);
    }
    positions->addStretch(1);
    QVBoxLayout* options = column("MULTICAMLAYOUT_OPTIONS");
    for (const ControlText& c : kCheckBoxes) {
        auto* box = new QCheckBox(root);
        _buttons[index(c.control)] = box;
        options->addWidget(box);
    }
    options->addStretch(1);

    auto* controlsRow = new QHBoxLayout();
    // Kept so that viewDidLoad can measure the row once the texts are set.
    _controlsRow = controlsRow;
    controlsRow->setSpacing(24);
    controlsRow->addLayout(layouts);
    controlsRow->addWidget(positionStack, 0, Qt::AlignTop);
    controlsRow->addLayout(options);
    controlsRow->addStretch(1);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(16, 8, 16, 16);
    body->setSpacing(8);
    body->addLayout(previewHeader);
    body->addWidget(_multicamContentView, 1);
    body->addSpacing(8);
    body->addLayout(controlsRow);

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_titleBar);
    layout->addLayout(body, 1);
    return root;
}

void MulticamViewController::viewDidLoad()
{
    MulticamPreviewController::viewDidLoad();
    const QFont light = ui::font("Roboto-Light");
    _multicamPreviewLabel->setFont(light);
    _multicamPreviewLabel->setText(localized("MULTICAMLAYOUT_PREVIEW"));
    auto setUp = [this, &light](const ControlText& c) {
        QAbstractButton* b = _buttons[index(c.control)];
        b->setFont(light);
        b->setText(localized(c.key));
        b->setFocusPolicy(Qt::NoFocus);
        const MulticamControl control = c.control;
        // clicked is the user's (and click()'s) only: the status mirroring does not send calls.
        connect(b, &QAbstractButton::clicked, this, [this, control] { controlAction(control); });
    };
    for (const ControlText& c : kLayoutRadios) setUp(c);
    for (const ControlText& c : kPositionRadios) setUp(c);
    for (const ControlText& c : kCheckBoxes) setUp(c);
    connect(_multicamUndockButton, &QToolButton::clicked, this, [this] { undockAction(); });
    // The preview is as wide as the controls below it, at 16:9, so a room video fills it.
    _controlsRow->invalidate();
    // The texts and fonts set above change the width of the row, so it is measured only now. A row
    // 480 wide gives a preview of 480 by 270; one narrower than 384 gives 384 by 216.
    const int previewWidth = std::max(384, _controlsRow->sizeHint().width());
    _multicamContentView->setPreferredSize(QSize(previewWidth, previewWidth * 9 / 16));
    // Drops a job scheduled before the view was loaded, so the controls start from _mirrored,
    // which holds its default values until a status has been applied.
    _updateControlsTimer.stop();
    _updateControlsJob = nullptr;
    applyControls(_mirrored);
}

void MulticamViewController::viewWillAppear()
{
    MulticamPreviewController::viewWillAppear();
    fetchStatus();
}

QAbstractButton* MulticamViewController::button(MulticamControl control)
{
    // Loads the view if needed, because _buttons holds null pointers until loadView has run.
    view();
    return _buttons[index(control)];
}

QPoint MulticamViewController::getPreviewPoint()
{
    QWidget* root = view();
    if (!_multicamContentView) return QPoint(0, 0);
    // Carries out a pending layout first; otherwise the position could date from before the last
    // change of size.
    if (QLayout* layout = root->layout()) layout->activate();
    return _multicamContentView->mapTo(root, QPoint(0, 0));
}

// Reads the widgets, not _mirrored, so it includes choices the hub has not confirmed. If no radio
// of a group is on, that field keeps its default value.
MulticamControls MulticamViewController::controls()
{
    view();
    MulticamControls c;
    const auto on = [this](MulticamControl control) { return _buttons[index(control)]->isChecked(); };
    if (on(MulticamControl::GridRadio)) c.layout = MulticamLayout::Grid;
    else if (on(MulticamControl::ActiveSpeakerRadio)) c.layout = MulticamLayout::ActiveSpeaker;
    else if (on(MulticamControl::ActiveSpeakerAndThumbnailsRadio)) c.layout = MulticamLayout::ActiveSpeakerAndThumbnails;
    // One radio can speak for its group, since applyControls enables or disables the whole group
    // together.
    c.layoutRadiosEnabled = _buttons[index(MulticamControl::GridRadio)]->isEnabled();
    if (on(MulticamControl::TopRadio)) c.position = MulticamPosition::Top;
    else if (on(MulticamControl::RightRadio)) c.position = MulticamPosition::Right;
    else if (on(MulticamControl::LeftRadio)) c.position = MulticamPosition::Left;
    else if (on(MulticamControl::BottomRadio)) c.position = MulticamPosition::Bottom;
    c.positionRadiosEnabled = _buttons[index(MulticamControl::TopRadio)]->isEnabled();
    c.fill = on(MulticamControl::FillBox);
    c.remove = on(MulticamControl::RemoveBox);
    c.lock = on(MulticamControl::LockBox);
    c.lockEnabled = _buttons[index(MulticamControl::LockBox)]->isEnabled();
    return c;
}

// Changes the widgets only. Storing the state in _mirrored is left to the caller, because the
// enabling step in controlAction shows a state that no status has reported.
void MulticamViewController::applyControls(const MulticamControls& c)
{
    view();
    // An exclusive group cannot turn its last radio off; "none on" needs the group open a moment.
    const auto select = [](QButtonGroup* group, QAbstractButton* chosen) {
        group->setExclusive(false);
        // With a null choice no button matches, so every radio of the group goes off.
        for (QAbstractButton* b : group->buttons()) b->setChecked(b == chosen);
        group->setExclusive(true);
    };
    select(_layoutGroup,
           c.layout == MulticamLayout::None ? nullptr : _buttons[index(layoutControl(c.layout))]);
    select(_positionGroup,
           c.position == MulticamPosition::None ? nullptr : _buttons[index(positionControl(c.position))]);
    for (const ControlText& t : kLayoutRadios) _buttons[index(t.control)]->setEnabled(c.layoutRadiosEnabled);
    for (const ControlText& t : kPositionRadios) _buttons[index(t.control)]->setEnabled(c.positionRadiosEnabled);
    _buttons[index(MulticamControl::FillBox)]->setChecked(c.fill);
    _buttons[index(MulticamControl::RemoveBox)]->setChecked(c.remove);
    _buttons[index(MulticamControl::LockBox)]->setChecked(c.lock);
    _buttons[index(MulticamControl::LockBox)]->setEnabled(c.lockEnabled);
}

// Replaces the waiting job and starts the full delay again. If a click schedules its enabling step
// at 0 ms and a status arrives at 100 ms, the step never runs and the status is applied at about
// 350 ms.
void MulticamViewController::schedule(std::function<void()> job)
{
    _updateControlsTimer.stop();
    _updateControlsJob = std::move(job);
    _updateControlsTimer.start();
}

void MulticamViewController::updateControls(const json& status)
{
    // The status is captured by value, as the job runs after the caller's reference may have gone.
    auto apply = [this, status] {
        schedule([this, status] {
            // From here on, failures of calls sent earlier no longer match the generation and
            // leave this status in place.
            ++_generation;
            // controls() is read when the timer fires, so controlsForStatus also gets what the
            // user clicked during the delay.
            _mirrored = controlsForStatus(status, controls());
            applyControls(_mirrored);
        });
    };
    // A QTimer has to be stopped and started in its own thread, so a call from elsewhere is queued
    // to the controller's.
    if (QThread::currentThread() == thread()) apply();
    else QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
}

void MulticamViewController::fetchStatus()
{
    if (!_hubCall) return;
    QPointer<MulticamViewController> self(this);
    _hubCall("zvrnet.message.get_status", json::array(), [self](bool ok, const json& resultArgs) {
        // The check for an empty array also protects at(0) below, which would throw.
        if (!ok || !resultArgs.is_array() || resultArgs.empty()) return;
        // The status is copied out of the reply because the block may run after resultArgs is
        // gone. Whether the controller still exists is tested inside the block, on the main
        // thread.
        onMainThread([self, status = resultArgs.at(0)] {
            if (self) self->updateControls(status);
        });
    });
}

void MulticamViewController::controlAction(MulticamControl control)
{
    QAbstractButton* sender = button(control);
    if (!_hubCall) {
        // Nothing can reach a hub: the control shows what the hub last said again.
        tlog("[MulticamViewController %s] no hub session", actionName(control));
        // Qt has already changed the clicked widget, so the old state must be put back explicitly.
        applyControls(_mirrored);
        return;
    }
    // All calls of one click share this number, so the failure of a single one is enough to bring
    // back the last status.
    const unsigned generation = ++_generation;
    // When clicked is emitted the widget already has its new state, so isChecked() is the user's
    // choice, not the previous one.
    const MulticamAction action = actionForControl(control, sender->isChecked());
    for (const MulticamHubCall& call : action.calls) sendCall(call, control, generation);
    if (action.enabling) {
        const MulticamEnabling enabling = *action.enabling;
        // Starts from what the controls show when the timer fires, not from what they show now, so
        // clicks made during the wait are kept.
        schedule([this, enabling] { applyControls(withEnabling(controls(), enabling)); });
    }
}

void MulticamViewController::sendCall(const MulticamHubCall& call, MulticamControl control, unsigned generation)
{
    tlog("[MulticamViewController %s] %s %s", actionName(control), call.procedure.c_str(), call.args.dump().c_str());
    QPointer<MulticamViewController> self(this);
    // Copied for the log line in the completion, which may run after controlAction's list of calls
    // is gone.
    const std::string procedure = call.procedure;
    _hubCall(call.procedure, call.args, [self, procedure, generation](bool ok, const json&) {
        tlog("[MulticamViewController] %s %s", procedure.c_str(), ok ? "done" : "failed");
        // Success leaves the controls as clicked; _mirrored changes only when a status is applied.
        if (ok) return;
        // Suppose one click gets generation 5 and the next gets 6. A failure of the first finds 6
        // and does nothing, while a failure of the second returns the controls to _mirrored.
        onMainThread([self, generation] {
            // The hub kept its layout: unless something newer came since, the controls show the
            // hub's last status again and the pending enabling step is dropped.
            if (!self || generation != self->_generation) return;
            self->_updateControlsTimer.stop();
            self->_updateControlsJob = nullptr;
            self->applyControls(self->_mirrored);
        });
    });
}

// The close is queued, so the click handler of a button inside the window returns before the
// window is asked to close.
void MulticamViewController::undockAction() { postAndCloseWindow(notes::UndockEvent); }

}  // namespace tessura::ui
