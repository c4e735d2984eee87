/*
 * Finds out whether a newer client version exists and downloads its installer on request. loadView
 * builds the widgets and viewDidLoad gives them their fixed texts; viewWillAppear then accepts a
 * handed-in entry or has one fetched in the background, which ends in showEntry. Both ways leave
 * the entry in _versionDict, where buttonAction later looks up the installer's URL. The callbacks
 * of the fetch and of the save panel may come after the controller is gone, so they hold a weak
 * reference to _alive and test it before touching a member.
 */
#include "ui/update/CheckUpdatesViewController.h"

#include "common/SystemInfoHelper.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/resources/Resources.h"
#include "ui/controls/CustomButton.h"
#include "ui/style/Appearance.h"
#include "ui/update/SettingsUpdates.h"
#include "ui/views/CustomView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tessura::ui {

using nlohmann::json;

// Each text has its own index, because equal numbers can differ in length. "1.10" against "1.9"
// gives 1, as the run 10 is longer than 9; "1.02" against "1.2" gives 0, as the leading zero is
// dropped.
int numericStringCompare(const std::string& a, const std::string& b)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            std::string x = a.substr(i, ei - i), y = b.substr(j, ej - j);
            // Keeps at least one digit: for "000" the search finds nothing, so size() - 1 = 2
            // characters go and "0" remains.
            x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
            // Without leading zeros the longer run is the larger number, and at equal length text
            // order is number order. Nothing is converted to an integer, so a long run cannot
            // overflow.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (const int order = x.compare(y)) return order < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // Everything compared so far was equal, so the text with a remainder ranks higher: "1.2.0" is
    // greater than "1.2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// _download reads the http pointer from the member, since the parameter has already been moved
// from; _environment must therefore stay declared before _download.
CheckUpdatesViewController::CheckUpdatesViewController(Environment environment, QObject* parent)
    : ViewController(parent), _environment(std::move(environment)), _download(_environment.http)
{
    if (!_environment.savePanel) _environment.savePanel = desktopSavePanel();
    if (!_environment.downloadFolder) _environment.downloadFolder = defaultDownloadFolder;
}

CheckUpdatesViewController::~CheckUpdatesViewController() = default;

QWidget* CheckUpdatesViewController::loadView()
{
    auto* root = new CustomView();
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(20, 0, 20, 16);
    _titlebarTextField = new QLabel(root);
    _titlebarTextField->setAlignment(Qt::AlignCenter);
    _titlebarTextField->setFixedHeight(22);
    column->addWidget(_titlebarTextField);
    _messageTextField = new QLabel(root);
    _messageTextField->setWordWrap(true);
    column->addWidget(_messageTextField, 1);
    _progressIndicator = new QProgressBar(root);
    _progressIndicator->setTextVisible(false);
    _progressIndicator->setVisible(false);
    column->addWidget(_progressIndicator);
    _downloadingLabel = new QLabel(root);
    column->addWidget(_downloadingLabel);
    auto* buttons = new QHBoxLayout();
    _checkButton = new CustomButton(root);
    _downloadButton = new CustomButton(root);
    buttons->addStretch(1);
    buttons->addWidget(_checkButton);
    buttons->addWidget(_downloadButton);
    column->addLayout(buttons);
    root->resize(360, 200);
    return root;
}

void CheckUpdatesViewController::viewDidLoad()
{
    // The cast holds because loadView returns a CustomView; the two must change together.
    auto* root = static_cast<CustomView*>(view());
    root->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    root->setBackgroundColor(colors::white());
    root->setHighlightColor(colors::white());
    for (QWidget* w : std::initializer_list<QWidget*>{_messageTextField, _checkButton, _downloadButton, _titlebarTextField})
        w->setFont(font("Roboto-Light"));
    _downloadingLabel->setFont(font("Roboto-Light", kSmallSystemFontSize));
    _checkButton->setTitle(localized("SETTINGS_CHECKUPDATES"));
    _checkButton->setVisible(false);
    _downloadingLabel->clear();
    _downloadButton->setTitle(localized("UPDATE_DOWNLOAD"));
    for (CustomButton* button : {_checkButton, _downloadButton})
        connect(button, &QPushButton::clicked, this, [this, button] { buttonAction(button); });
    _titlebarTextField->setText(localized("UPDATE_TITLE"));
}

QString CheckUpdatesViewController::currentVersionMessage() const
{
    return localized("UPDATE_CURRENTVERSION") + "\n" + QString::fromStdString(_environment.bundleVersion) + "\n";
}

void CheckUpdatesViewController::viewWillAppear()
{
    ViewController::viewWillAppear();
    _downloadButton->setVisible(false);
    _messageTextField->setText(currentVersionMessage());

    // A handed-in entry only saves the fetch when it is newer than the running version. An absent,
    // equal or older one falls through to asking the host.
    const std::optional<std::string> handedIn = announcedVersion(_alreadyCheckedVersionDict);
    if (handedIn && numericStringCompare(*handedIn, _environment.bundleVersion) > 0) {
        _versionDict = _alreadyCheckedVersionDict;
        _messageTextField->setText(currentVersionMessage() +
                                   QString::fromStdString(resources::localizedFormat("UPDATE_NEWRELEASE", {*handedIn})));
        _downloadButton->setVisible(true);
        return;
    }

    _checkButton->setEnabled(false);
    _messageTextField->clear();
    // A range of 0 to 0 turns the bar into a busy indicator, as the length of the fetch is
    // unknown.
    _progressIndicator->setRange(0, 0);
    _progressIndicator->setVisible(true);
    if (!_environment.retrieveLatestVersion) {
        showEntry(nullptr);
        return;
    }
    // The manifest is fetched beside the interface, which keeps answering meanwhile.
    std::weak_ptr<int> alive = _alive;
    // The block owns a copy of the fetch function, so the background queue reads no member of a
    // controller that may be gone; this is used only on the main queue, after the alive test.
    dispatch::globalQueue().async([this, alive, fetch = _environment.retrieveLatestVersion] {
        json entry = fetch();
        dispatch::mainQueue().async([this, alive, entry = std::move(entry)] {
            if (!alive.expired()) showEntry(entry);
        });
    });
}

void CheckUpdatesViewController::showEntry(const json& entry)
{
    _versionDict = entry;
    _progressIndicator->setVisible(false);
    _checkButton->setEnabled(true);
    // With no entry the message stays as viewWillAppear cleared it, and the download button stays
    // hidden.
    if (entry.is_null()) return;
    QString message = currentVersionMessage();
    const std::optional<std::string> latest = announcedVersion(entry);
    // *latest is read only in the true branch, so version must answer false when no version was
    // announced.
    if (SystemInfoHelper::version(latest, _environment.bundleVersion)) {
        message += QString::fromStdString(resources::localizedFormat("UPDATE_NEWRELEASE", {*latest}));
        _downloadButton->setVisible(true);
    } else {
        message += localized("UPDATE_LASTVERSION");
    }
    _messageTextField->setText(message);
}

void CheckUpdatesViewController::buttonAction(QObject* sender)
{
    if (sender != _downloadButton || _download.inProgress()) return;
    _checkButton->setEnabled(false);
    _downloadButton->setVisible(false);
    const std::string url =
        _versionDict.is_object() && _versionDict.value("mainURL", json()).is_string() ? _versionDict["mainURL"].get<std::string>() : "";
    const std::string name = installerFileName(url);
    const std::string folder = _environment.downloadFolder();
    // A missing or unusable mainURL ends here with an empty name: no panel opens and both buttons
    // return to their former state.
    if (name.empty() || folder.empty()) {
        _downloadButton->setVisible(true);
        _checkButton->setEnabled(true);
        return;
    }
    std::weak_ptr<int> alive = _alive;
    // The URL is captured by value, so a new entry in _versionDict cannot change what is
    // downloaded while the panel is open.
    _environment.savePanel(view(), folder, name, [this, alive, url](std::optional<std::string> chosen) {
        if (alive.expired()) return;
        if (!chosen) {
            _downloadButton->setVisible(true);
            return;
        }
        _saveUrl = *chosen;
        // Capturing this alone is enough: _download is a member and does not call done once it has
        // been destroyed.
        _download.start(url, _saveUrl, [this](bool ok) { ok ? downloadComplete() : downloadFailed(); });
        _downloadingLabel->setText(localized("UPDATE_DOWNLOADINPROGRESS"));
    });
    _checkButton->setEnabled(true);
}

void CheckUpdatesViewController::downloadComplete()
{
    // Not opened: the text tells the user to open it.
    _downloadingLabel->setText(localized("UPDATE_DOWNLOADDONE"));
}

void CheckUpdatesViewController::downloadFailed()
{
    _downloadingLabel->setText(localized("SETTINGS_DOWNLOADFAILED"));
    // The button was hidden when the download was requested; showing it again lets the user retry.
    _downloadButton->setVisible(true);
}

void CheckUpdatesViewController::viewWillDisappear()
{
    ViewController::viewWillDisappear();
    // Cancelling also suppresses done, so neither downloadComplete nor downloadFailed runs for a
    // download ended this way.
    _download.cancel();
}

}  // namespace tessura::ui
