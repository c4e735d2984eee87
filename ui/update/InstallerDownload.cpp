/*
 * Turns an installer URL into a file name, asks the user for a place and runs one download into
 * it. InstallerDownload hands the transfer to Http and brings its end back through the main queue.
 * _running holds the current transfer's id, with 0 for none, while _generation tells a current
 * answer from one that was cancelled or replaced.
 */
#include "ui/update/InstallerDownload.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/http/Http.h"
#include "platform/log/Log.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QUrl>

namespace tessura::ui {

// For the path "/get/a%2Fb.pkg" the last component is "a%2Fb.pkg", which decodes to "a/b.pkg" and
// comes out as "ab.pkg". A path ending in "/" gives "".
std::string installerFileName(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url));
    // The path as it was sent, so that an encoded "/" cannot split the name into folders.
    const QString path = parsed.path(QUrl::FullyEncoded);
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(last.toUtf8()));
    QString name;
    for (const QChar c : decoded) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) continue;
        name += c;
    }
    // Tested after the filtering, since dropping a separator can bring a dot to the front: "/.x"
    // has become ".x" here.
    if (name.isEmpty() || name == QLatin1String("..") || name.startsWith(QLatin1Char('.'))) return {};
    return name.toStdString();
}

std::string defaultDownloadFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir(downloads).exists()) return downloads.toStdString();
    return QDir::homePath().toStdString();
}

SavePanel desktopSavePanel()
{
    return [](QWidget* parent, const std::string& folder, const std::string& name,
              std::function<void(std::optional<std::string>)> chosen) {
        auto* panel = new QFileDialog(parent ? parent->window() : nullptr);
        panel->setAcceptMode(QFileDialog::AcceptSave);
        panel->setFileMode(QFileDialog::AnyFile);
        panel->setDirectory(QString::fromStdString(folder));
        panel->selectFile(QString::fromStdString(name));
        panel->setWindowModality(Qt::WindowModal);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        // finished comes for accepting and for cancelling alike, so the caller hears about both.
        QObject::connect(panel, &QFileDialog::finished, panel, [panel, chosen](int result) {
            const QStringList files = panel->selectedFiles();
            if (result == QDialog::Accepted && !files.isEmpty()) chosen(files.first().toStdString());
            else chosen(std::nullopt);
        });
        panel->open();
    };
}

InstallerDownload::InstallerDownload(http::Http* http, double idleLimit) : _http(http), _idleLimit(idleLimit) {}

InstallerDownload::~InstallerDownload() { cancel(); }

void InstallerDownload::start(const std::string& url, const std::string& path, std::function<void(bool)> done)
{
    cancel();
    http::Http& http = _http ? *_http : http::Http::shared();
    const std::uint64_t generation = ++_generation;
    std::weak_ptr<int> alive = _alive;
    // Only the response and captured copies are used here; members wait for the main queue. If a
    // second start replaces generation 1, cancel raises the counter to 2 and start to 3, so the
    // first answer no longer matches and is dropped.
    _running = http.download(url, path, _idleLimit, [this, alive, generation, done](http::Response response) {
        const bool ok = response.outcome == http::Outcome::Done && response.status >= 200 && response.status <= 299;
        if (!ok)
            tlog("[InstallerDownload] The installer download failed, HTTP status code %i%s%s", response.status,
                 response.error.empty() ? "" : ": ", response.error.c_str());
        dispatch::mainQueue().async([this, alive, generation, done, ok] {
            if (alive.expired() || generation != _generation) return;
            // Cleared before done runs, so that done sees inProgress() as false and may start
            // another download.
            _running = 0;
            if (done) done(ok);
        });
    });
}

void InstallerDownload::cancel()
{
    if (!_running) return;
    // Raised even though the transfer is being stopped, because its end may already be queued on
    // the main queue and would otherwise still call done.
    ++_generation;
    (_http ? *_http : http::Http::shared()).cancel(_running);
    _running = 0;
}

}  // namespace tessura::ui
