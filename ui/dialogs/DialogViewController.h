#pragma once
// The client's message box content: a slim title bar, a message and up to two buttons. The
// callback hears whether the first button was pressed; Return presses the default button.

#include "ui/base/ViewController.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace tessura::ui {

class CustomButton;
class ImageView;

class DialogViewController : public ViewController {
    Q_OBJECT
public:
    static constexpr double kTitleBarHeight = 22.0;
    static constexpr int kWidth = 360;

    using Callback = std::function<void(bool firstButtonPressed)>;

    explicit DialogViewController(QObject* parent = nullptr);

    void setCallback(Callback callback) { _callback = std::move(callback); }
    void setMessageText(const QString& text);
    // Nothing keeps the default title (the client's name).
    void setDialogTitle(const std::optional<QString>& title);
    // Nothing gives the button an empty title and hides it. A default button is pressed by Return.
    void setFirstButtonTitle(const std::optional<QString>& title, bool isDefault);
    void setSecondButtonTitle(const std::optional<QString>& title, bool isDefault);

    // Both buttons' action: closes the window, then calls the callback.
    void buttonAction(CustomButton* sender);

    // The outlets; asking for one loads the view.
    CustomButton* firstButton() { return view(), _firstButton; }
    CustomButton* secondButton() { return view(), _secondButton; }
    QLabel* messageTextField() { return view(), _messageTextField; }
    QLabel* titlebarTextField() { return view(), _titlebarTextField; }
    // Where the title bar's icon sits, from the middle of the bar.
    double titlebarIconCenter() const { return _titlebarIconCenter; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void setButtonTitle(CustomButton* button, const std::optional<QString>& title, bool isDefault);
    void updateTitleBarIcon();

    Callback _callback;
    QLabel* _messageTextField = nullptr;
    CustomButton* _firstButton = nullptr;
    CustomButton* _secondButton = nullptr;
    QWidget* _titleBar = nullptr;
    QLabel* _titlebarTextField = nullptr;
    ImageView* _titlebarIcon = nullptr;
    double _titlebarIconCenter = 0.0;
};

}  // namespace tessura::ui
