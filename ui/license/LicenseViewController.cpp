/*
 * Builds the licence page and, on request, runs it in a modal window until the user answers.
 * Ticking the box enables the accept button; accept and decline both emit finished, and only
 * accept sets _respondOK. runModal() clears that flag, spins a local event loop which finished or
 * the window's closing ends, and then reads the flag back through response(). The answer thus
 * travels in the flag, not in the signal's argument.
 */
#include "ui/license/LicenseViewController.h"

#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/resources/Resources.h"
#include "ui/controls/CustomButton.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"
#include "ui/windows/Window.h"
#include "ui/windows/WindowStyle.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace tessura::ui {

LicenseViewController::LicenseViewController(QObject* parent) : ViewController(parent) {}

QWidget* LicenseViewController::loadView()
{
    auto* view = new CustomView;
    view->setBackgroundColor(colors::white());
    view->setHighlightColor(colors::white());
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 16, 24, 16);

    auto* product = new QLabel(QStringLiteral("Tessura"));
    product->setFont(font("Roboto-Regular", 36));
    product->setStyleSheet("color: rgb(87,87,87)");
    auto* version = new QLabel(QStringLiteral("Ver. ") + QString::fromStdString(resources::bundleVersion()));
    version->setFont(font("Roboto-Regular", 14));
    version->setStyleSheet("color: rgb(162,162,162)");
    layout->addWidget(product);
    layout->addWidget(version);

    _licenseTextView = new QTextBrowser;
    // A click on a link must not replace the agreement with the link's target.
    _licenseTextView->setOpenLinks(false);
    // The agreement reads in the interface's own font, not the desktop's; its headings scale
    // from it.
    _licenseTextView->setFont(font("Roboto-Regular"));
    std::string text;
    // If the file cannot be read the text stays empty, and the box and buttons work as usual.
    if (paths::readFile(resources::path("license", "md"), text)) _licenseTextView->setMarkdown(QString::fromStdString(text));
    layout->addWidget(_licenseTextView, 1);

    // The box and the buttons sit in two containers of their own, so that
    // setBottomControlsHidden() can hide each row whole and leave the text the space.
    _agreeControlsView = new QWidget;
    auto* agreeRow = new QHBoxLayout(_agreeControlsView);
    agreeRow->setContentsMargins(0, 0, 0, 0);
    _agreeCheckButton = new QCheckBox(localized("LICENSE_AGREE"));
    _agreeCheckButton->setFont(font("Roboto-Light"));
    _agreeCheckButton->setStyleSheet("color: rgb(87,87,87)");
    agreeRow->addWidget(_agreeCheckButton);
    agreeRow->addStretch();
    layout->addWidget(_agreeControlsView);

    _buttonControlsView = new QWidget;
    auto* buttons = new QHBoxLayout(_buttonControlsView);
    buttons->setContentsMargins(0, 0, 0, 0);
    _cancelButton = new CustomButton(localized("LICENSE_DECLINE"));
    _cancelButton->setFont(font("Roboto-Light", 18));
    _okButton = new CustomButton(localized("LICENSE_ACCEPT"));
    _okButton->setFont(font("Roboto-Light", 18));
    _okButton->setDefault(true);
    // Matches the box, which starts unticked; from here on agreeAction() keeps the two in step.
    _okButton->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(_cancelButton);
    buttons->addWidget(_okButton);
    layout->addWidget(_buttonControlsView);

    // toggled also fires when code changes the box, so the accept button follows either way.
    connect(_agreeCheckButton, &QCheckBox::toggled, this, [this] { agreeAction(); });
    connect(_okButton, &QPushButton::clicked, this, [this] { proceedAction(); });
    connect(_cancelButton, &QPushButton::clicked, this, [this] { cancelAction(); });
    return view;
}

void LicenseViewController::setBottomControlsHidden(bool hidden)
{
    // Makes sure the view is loaded, since the two containers are null until loadView() has run.
    view();
    _agreeControlsView->setHidden(hidden);
    _buttonControlsView->setHidden(hidden);
}

void LicenseViewController::agreeAction()
{
    _okButton->setEnabled(_agreeCheckButton->isChecked());
}

void LicenseViewController::proceedAction()
{
    // Set before the signal, so that a receiver asking response() already gets 1.
    _respondOK = true;
    emit finished(1);
}

void LicenseViewController::cancelAction()
{
    emit finished(0);
}

int LicenseViewController::runModal()
{
    // Forgets an earlier acceptance. Decline and the close control do not touch the flag, so they
    // answer 0 only because it is cleared here.
    _respondOK = false;
    Window window(this);
    setWindowStyle(window);
    window.setTitle(localized("LICENSE_TITLE"));
    window.setContentSize(QSize(620, 560));
    window.setWindowModality(Qt::ApplicationModal);
    // The loop is also the context of the connections below, so they end with it and a later
    // finished cannot reach a loop that is gone. Declared after the window, it is destroyed first.
    QEventLoop loop;
    // Any end of the window answers: the buttons, or its close control (a decline).
    connect(this, &LicenseViewController::finished, &loop, [&](int) { loop.quit(); });
    connect(&window, &Window::closed, &loop, [&] { loop.quit(); });
    window.center();
    window.makeKeyAndOrderFront();
    // Said once the window's own loop runs: from then on it is the window that waits.
    QTimer::singleShot(0, &loop, [] { tlog("[LicenseViewController runModal] Waiting for the answer"); });
    // Blocks here while events are still handled; both the buttons and the close control lead to
    // quit().
    loop.exec();
    window.orderOut();
    return response();
}

}  // namespace tessura::ui
