/*
 * Builds a message box's view, fills in its texts and reports which button ended it. The widgets
 * exist only once the view is loaded, so each setter asks for view() before it touches them.
 * Loading also sets the default title, which a later setDialogTitle() may replace. A mouse click
 * and the Return key both end in buttonAction(), which closes the window first and then hands the
 * answer to the callback.
 */
#include "ui/dialogs/DialogViewController.h"

#include "ui/controls/CustomButton.h"
#include "ui/controls/ImageView.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"
#include "ui/windows/Window.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace tessura::ui {

namespace {
constexpr int kIconSize = 16;  // the size the title-bar icon is drawn at
constexpr int kMargin = 16;
}  // namespace

DialogViewController::DialogViewController(QObject* parent) : ViewController(parent) {}

QWidget* DialogViewController::loadView()
{
    auto* view = new CustomView();
    view->setFixedWidth(kWidth);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    _titleBar = new QWidget(view);
    _titleBar->setFixedHeight(static_cast<int>(kTitleBarHeight));
    // The title and its icon are in no layout; updateTitleBarIcon() places them by hand, as the
    // icon's position depends on the width of the text.
    _titlebarTextField = new QLabel(_titleBar);
    _titlebarIcon = new ImageView(_titleBar);
    _titlebarIcon->resize(kIconSize, kIconSize);

    _messageTextField = new QLabel(view);
    _messageTextField->setWordWrap(true);
    _messageTextField->setAlignment(Qt::AlignCenter);
    _messageTextField->setTextInteractionFlags(Qt::TextSelectableByMouse);

    _firstButton = new CustomButton(view);
    _secondButton = new CustomButton(view);

    // The stretches on both sides centre the buttons. A hidden button takes no room in the layout,
    // so a single visible one is centred too.
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    buttons->addStretch(1);
    buttons->addWidget(_secondButton);
    buttons->addWidget(_firstButton);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(view);
    // No margin at the top and sides lets the title bar reach the view's edges; the message gets
    // its side margins from its own layout.
    layout->setContentsMargins(0, 0, 0, kMargin);
    layout->setSpacing(kMargin);
    layout->addWidget(_titleBar);
    auto* body = new QVBoxLayout();
    body->setContentsMargins(kMargin, 0, kMargin, 0);
    body->addWidget(_messageTextField);
    layout->addLayout(body);
    layout->addLayout(buttons);
    return view;
}

void DialogViewController::viewDidLoad()
{
    if (auto* custom = qobject_cast<CustomView*>(view())) {
        custom->setBackgroundColor(colors::white());
        custom->setHighlightColor(colors::white());
    }
    const QFont light = ui::font("Roboto-Light");
    _messageTextField->setFont(light);
    _titlebarTextField->setFont(light);
    for (CustomButton* button : {_firstButton, _secondButton}) {
        button->setFont(light);
        // Return goes to the view, which presses the default button, whichever button was last
        // clicked.
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, button] { buttonAction(button); });
    }
    _titlebarIcon->setImageName(QStringLiteral("TitlebarIcon"));
    _titlebarTextField->setText(displayName());
    updateTitleBarIcon();
    // The bar gets its final width only when the layout runs, so its resizes are watched to centre
    // the title again.
    _titleBar->installEventFilter(this);
    view()->setFocusPolicy(Qt::StrongFocus);
}

// Must run after each change of the title's text or the bar's width, since nothing else moves
// these two widgets.
void DialogViewController::updateTitleBarIcon()
{
    _titlebarTextField->adjustSize();
    // The icon's centre lies half the text's width plus 10 pixels left of the bar's middle. A
    // title 100 wide gives -60.
    _titlebarIconCenter = -(_titlebarTextField->sizeHint().width()) * 0.5 - 10.0;
    const int w = _titleBar->width();
    const int h = _titleBar->height();
    _titlebarTextField->move((w - _titlebarTextField->width()) / 2, (h - _titlebarTextField->height()) / 2);
    // Turns the centre offset into a left edge. In a bar 360 wide, an offset of -60 gives 180 - 60
    // - 8 = 112, so the icon ends at 128, two pixels before a title 100 wide that starts at 130.
    const int iconX = static_cast<int>(std::lround(w / 2.0 + _titlebarIconCenter - kIconSize / 2.0));
    _titlebarIcon->move(iconX, (h - kIconSize) / 2);
}

void DialogViewController::setMessageText(const QString& text)
{
    view();
    _messageTextField->setText(text);
}

void DialogViewController::setDialogTitle(const std::optional<QString>& title)
{
    view();
    if (!title) return;
    _titlebarTextField->setText(*title);
    updateTitleBarIcon();
}

void DialogViewController::setButtonTitle(CustomButton* button, const std::optional<QString>& title, bool isDefault)
{
    button->setTitle(title.value_or(QString()));
    // Visibility follows whether a title was given, not whether it has text: an empty string still
    // shows a button, with no label.
    button->setVisible(title.has_value());
    button->setDefault(isDefault);
}

void DialogViewController::setFirstButtonTitle(const std::optional<QString>& title, bool isDefault)
{
    view();
    setButtonTitle(_firstButton, title, isDefault);
}

void DialogViewController::setSecondButtonTitle(const std::optional<QString>& title, bool isDefault)
{
    view();
    setButtonTitle(_secondButton, title, isDefault);
}

void DialogViewController::buttonAction(CustomButton* sender)
{
    // Closing comes before the callback, so the dialog's window has already been told to close
    // when the caller hears the answer. A view that is its own window sits in no dialog window,
    // and nothing is closed for it.
    QWidget* window = view()->window();
    if (auto* clientWindow = qobject_cast<Window*>(window)) clientWindow->performClose();
    else if (window != view()) window->close();
    // The window's close may have released it; the callback runs once and only once.
    if (auto callback = std::exchange(_callback, nullptr)) callback(sender == _firstButton);
}

bool DialogViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _titleBar && event->type() == QEvent::Resize) updateTitleBarIcon();
    if (watched == view() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The first button is tried first, so it wins if both are default. A default button
            // that is hidden for want of a title is passed over; if none qualifies, the key goes
            // on to the base class.
            for (CustomButton* button : {_firstButton, _secondButton}) {
                // isVisibleTo() asks whether the button itself is hidden within the view, so the
                // answer does not depend on the window being on screen.
                if (button->isDefault() && button->isVisibleTo(view()) && button->isEnabled()) {
                    button->click();
                    return true;
                }
            }
        }
    }
    return ViewController::eventFilter(watched, event);
}

}  // namespace tessura::ui
