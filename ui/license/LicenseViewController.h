#pragma once
// The licence agreement: the product and version lines, the agreement text, an agree box and the
// accept and decline buttons. Accept is possible only while the box is ticked. At the first start
// it runs modally and answers 1 for accepted, 0 for declined or closed; the settings window can
// show it for reading with the bottom controls hidden.

#include "ui/base/ViewController.h"

class QCheckBox;
class QTextBrowser;
class QWidget;

namespace tessura::ui {

class CustomButton;

class LicenseViewController : public ViewController {
    Q_OBJECT
public:
    explicit LicenseViewController(QObject* parent = nullptr);

    void setBottomControlsHidden(bool hidden);

    // Shows the agreement in a window of the client's style and waits for the answer. Only for the
    // first start, before the event loop runs.
    int runModal();

    // The answer of the last showing: 1 accepted, 0 otherwise.
    int response() const { return _respondOK ? 1 : 0; }

    // Controls, for tests.
    QCheckBox* agreeCheckButton() const { return _agreeCheckButton; }
    CustomButton* okButton() const { return _okButton; }
    CustomButton* cancelButton() const { return _cancelButton; }
    QTextBrowser* licenseTextView() const { return _licenseTextView; }

signals:
    void finished(int response);

protected:
    QWidget* loadView() override;

private:
    void proceedAction();
    void cancelAction();
    void agreeAction();

    bool _respondOK = false;
    QCheckBox* _agreeCheckButton = nullptr;
    CustomButton* _okButton = nullptr;
    CustomButton* _cancelButton = nullptr;
    QTextBrowser* _licenseTextView = nullptr;
    QWidget* _agreeControlsView = nullptr;
    QWidget* _buttonControlsView = nullptr;
};

}  // namespace tessura::ui
