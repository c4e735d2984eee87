#pragma once
// The stand-alone update window's content: the running version, the newest one when it is newer,
// and a button that downloads its installer into a place the user picks. Whoever opens it may hand
// in a manifest entry it already has (alreadyCheckedVersionDict); otherwise the window asks the
// update host itself. Nothing in the client opens this window today.
//
// Main thread only.

#include "ui/base/ViewController.h"
#include "ui/update/InstallerDownload.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;

namespace tessura::ui {

class CustomButton;

// Compares two texts as the desktop sorts names: runs of digits by their value, everything else
// character by character; -1, 0 or 1.
int numericStringCompare(const std::string& a, const std::string& b);

class CheckUpdatesViewController : public ViewController {
    Q_OBJECT
public:
    struct Environment {
        // The manifest's entry, or null; blocks, called on a background queue.
        std::function<nlohmann::json()> retrieveLatestVersion;
        std::string bundleVersion;
        http::Http* http = nullptr;
        SavePanel savePanel;
        std::function<std::string()> downloadFolder;
    };

    explicit CheckUpdatesViewController(Environment environment, QObject* parent = nullptr);
    ~CheckUpdatesViewController() override;

    void setAlreadyCheckedVersionDict(nlohmann::json entry) { _alreadyCheckedVersionDict = std::move(entry); }
    const nlohmann::json& alreadyCheckedVersionDict() const { return _alreadyCheckedVersionDict; }
    const nlohmann::json& versionDict() const { return _versionDict; }
    const std::string& saveUrl() const { return _saveUrl; }

    // The check and the download buttons' action; only the download button does anything.
    void buttonAction(QObject* sender);

    QLabel* messageTextField() { return view(), _messageTextField; }
    CustomButton* checkButton() { return view(), _checkButton; }
    CustomButton* downloadButton() { return view(), _downloadButton; }
    QLabel* titlebarTextField() { return view(), _titlebarTextField; }
    QProgressBar* progressIndicator() { return view(), _progressIndicator; }
    QLabel* downloadingLabel() { return view(), _downloadingLabel; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;

private:
    QString currentVersionMessage() const;
    void showEntry(const nlohmann::json& entry);
    void downloadComplete();
    void downloadFailed();

    Environment _environment;
    InstallerDownload _download;
    nlohmann::json _alreadyCheckedVersionDict;
    nlohmann::json _versionDict;
    std::string _saveUrl;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);

    QLabel* _titlebarTextField = nullptr;
    QLabel* _messageTextField = nullptr;
    CustomButton* _checkButton = nullptr;
    CustomButton* _downloadButton = nullptr;
    QProgressBar* _progressIndicator = nullptr;
    QLabel* _downloadingLabel = nullptr;
};

}  // namespace tessura::ui
