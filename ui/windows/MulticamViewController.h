#pragma once
// The multicam layout panel: the room-video preview and the controls with which the user chooses
// the room's layout (grid, active speaker, active speaker with thumbnails), the thumbnails'
// position, whether the video fills its tiles, whether the room camera is left out and whether it
// is locked as the active speaker. Choices go straight to the hub; the hub's status comes back
// into the controls (MulticamControls holds the decisions).
//
// Hub calls go through the caller the application lends (setHubCall); without one, nothing is
// sent and a clicked control goes back to what the hub last said. A status is applied 0.25 s after
// it arrives; a layout choice enables the position radios and the lock box 0.25 s after it is
// sent. Both use one timer slot: whichever was scheduled last replaces the other.
//
// Main thread only, except setWidth (see MulticamPreviewController).

#include "ui/windows/MulticamControls.h"
#include "ui/windows/MulticamPreviewController.h"

#include <nlohmann/json.hpp>

#include <QTimer>

#include <array>
#include <functional>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLayout;
class QRadioButton;

namespace tessura::ui {

class MulticamViewController : public MulticamPreviewController {
    Q_OBJECT
public:
    // A hub call: the procedure, its positional arguments, and a completion that hears whether the
    // call succeeded and the result's arguments. The completion runs on the main thread.
    using HubCallCompletion = std::function<void(bool ok, const nlohmann::json& resultArgs)>;
    using HubCall =
        std::function<void(const std::string& procedure, const nlohmann::json& args, HubCallCompletion completion)>;

    static constexpr int kUpdateControlsDelayMs = 250;

    explicit MulticamViewController(QObject* parent = nullptr);

    // The caller of every hub call below; set each time a hub session is established.
    void setHubCall(HubCall hubCall) { _hubCall = std::move(hubCall); }
    bool hasHubCall() const { return static_cast<bool>(_hubCall); }

    // Mirrors a hub status into the controls 0.25 s from now (a later status or layout choice
    // within that time replaces it).
    void updateControls(const nlohmann::json& status);
    // Fetches the hub status ("zvrnet.message.get_status") and mirrors it; each time the view is
    // about to appear. An error changes nothing.
    void fetchStatus();

    // The top-left corner of the preview's area in the panel (y downwards).
    QPoint getPreviewPoint();

    // What the controls show now.
    MulticamControls controls();
    // The control's widget (a radio button or a check box).
    QAbstractButton* button(MulticamControl control);
    QLabel* multicamPreviewLabel() { return view(), _multicamPreviewLabel; }
    bool isUpdateControlsTimerPending() const { return _updateControlsTimer.isActive(); }

    // The actions of the controls, as a click of the user runs them.
    void controlAction(MulticamControl control);
    // The undock button's action: posts "UNDOCK_EVENT", then closes the window.
    void undockAction();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void applyControls(const MulticamControls& controls);
    void schedule(std::function<void()> job);
    void sendCall(const MulticamHubCall& call, MulticamControl control, unsigned generation);

    HubCall _hubCall;
    QTimer _updateControlsTimer;
    std::function<void()> _updateControlsJob;
    // What the hub last said, applied to the controls; a choice the hub refused returns to it.
    MulticamControls _mirrored;
    // Counts statuses applied and choices made, so a late refusal does not undo a newer state.
    unsigned _generation = 0;

    QLabel* _multicamPreviewLabel = nullptr;
    std::array<QAbstractButton*, 10> _buttons{};
    QButtonGroup* _layoutGroup = nullptr;
    QButtonGroup* _positionGroup = nullptr;
    QLayout* _controlsRow = nullptr;
};

}  // namespace tessura::ui
