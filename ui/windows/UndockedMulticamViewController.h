#pragma once
// The undocked copy of the multicam preview: the room video alone in a resizable window, with a
// dock button that brings the layout panel back. With its dock button hidden it is also the
// content of the wireless-camera preview. It makes no hub call.
//
// Main thread only, except setWidth (see MulticamPreviewController).

#include "ui/windows/MulticamPreviewController.h"

namespace tessura::ui {

class UndockedMulticamViewController : public MulticamPreviewController {
    Q_OBJECT
public:
    explicit UndockedMulticamViewController(QObject* parent = nullptr);

    // The dock button's action: posts "DOCK_EVENT", then closes the window.
    void dockAction();

protected:
    QWidget* loadView() override;
};

}  // namespace tessura::ui
