#pragma once
// What the update section and the update window share: the name the installer is offered under,
// the folder the save panel starts in, the save panel itself, and one running download of the
// installer into the place the user chose.
//
// Main thread only; the download's end is handed to the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace tessura::http {
class Http;
}

namespace tessura::ui {

// The file name an installer URL suggests: the last component of its path, decoded. Separators
// and control characters are dropped; what is then empty, ".." or begins with a dot (a hidden
// file, or a way out of the folder) is no name at all and gives "".
std::string installerFileName(const std::string& url);

// The user's Downloads folder when it exists, else the home folder.
std::string defaultDownloadFolder();

// Asks where to save: a save panel on the parent's window, in folder, with the suggested name;
// new folders may be made, hidden files are not shown, replacing a file is confirmed. The
// completion gets the chosen path, or nothing on cancel.
using SavePanel = std::function<void(QWidget* parent, const std::string& folder, const std::string& name,
                                     std::function<void(std::optional<std::string>)> chosen)>;
SavePanel desktopSavePanel();

// One download at a time into the chosen place. The installer is never made executable and never
// opened: once it is in place the file manager shows it.
class InstallerDownload {
public:
    // http: nullptr = Http::shared(). idleLimit: seconds without data before the download fails.
    explicit InstallerDownload(http::Http* http = nullptr, double idleLimit = 30.0);
    ~InstallerDownload();
    InstallerDownload(const InstallerDownload&) = delete;
    InstallerDownload& operator=(const InstallerDownload&) = delete;

    // Starts the download of url into path; done(true) on the main thread when the installer lies
    // there, done(false) when nothing does (not https, transport or TLS error, a redirect to
    // http, a status outside 2xx, a file that cannot be written, a time-out). A running download
    // is cancelled first (its done is not called).
    void start(const std::string& url, const std::string& path, std::function<void(bool)> done);
    // Ends the running download; its done is not called and nothing stays at the place.
    void cancel();
    bool inProgress() const { return _running != 0; }

private:
    http::Http* _http;
    double _idleLimit;
    std::uint64_t _running = 0;
    std::uint64_t _generation = 0;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace tessura::ui
