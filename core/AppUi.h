#pragma once
// The interface as the application core drives it: windows, dialogs, the status item and the
// popovers. The Qt Widgets implementation lives in ui/; tests of the core use a recording one.

namespace tessura {

class AppUi {
public:
    virtual ~AppUi() = default;

    // Shows the licence agreement modally (at start-up, before the event loop runs). True when the
    // user accepted it.
    virtual bool runLicenseAgreement() = 0;
};

}  // namespace tessura
