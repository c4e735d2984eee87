#pragma once
// The presenter row of the main popover: a strip of image buttons to present, stop, pause or
// resume, lock or unlock, open the presenter window, make the own camera the active speaker, add
// or remove the own camera and add a presentation. The menu sets the row's statuses from the row
// record's slots each time it configures the row; a hidden button takes no room.
//
// A pressed button goes to the action as {"action": the button's action value, "view": the
// button's name, "sender": the same name, "frame": [x, y, width, height] of the button on the
// screen}. A click on the row itself does nothing.
//
// Main thread only.

#include "ui/views/CollectionViewItem.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace tessura::ui {

class CustomImageView;
class CustomView;

class PresenterMenuItemViewItem : public CollectionViewItem {
    Q_OBJECT
public:
    using Action = std::function<void(const nlohmann::json& info)>;

    explicit PresenterMenuItemViewItem(QObject* parent = nullptr);

    void setAction(Action action) { _action = std::move(action); }

    void setMultipresentation(bool multipresentation);
    // 0 may present, 1 presenting, 2 pause under way, 3 paused, 4 nothing to do; others change nothing.
    void setPlayStatus(long long status);
    void setOpenPresentationHidden(bool hidden);
    // 0 hidden, 1 add, 2 remove; others change nothing.
    void setAddRemoveMyCameraStatus(long long status);
    void setSetMeAsSpeakerHidden(bool hidden);
    // 0 hidden, 1 lock, 2 unlock; others change nothing.
    void setLockStatus(long long status);
    void setAddPresentationHidden(bool hidden);

    CustomView* customView();

    // The buttons, by their layout names, for tests and pictures.
    CustomImageView* playImageButton = nullptr;
    CustomImageView* stopImageButton = nullptr;
    CustomImageView* pauseResumeImageButton = nullptr;
    CustomImageView* lockUnlockImageButton = nullptr;
    CustomImageView* openPresentationImageButton = nullptr;
    CustomImageView* setMeAsSpeakerImageButton = nullptr;
    CustomImageView* addRemoveMyCameraImageButton = nullptr;
    CustomImageView* addPresentationImageButton = nullptr;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void press(CustomImageView* button, const char* actionValue);
    void relayout();

    bool _multipresentation = false;
    Action _action;
};

}  // namespace tessura::ui
