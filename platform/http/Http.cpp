/*
 * Runs HTTPS requests on one worker thread and hands each result to a completion there. get() and
 * download() number a request, check its URL and queue it; the worker starts it, and its reply's
 * signals, its timer or a cancel lead to finish(), which removes it and calls the completion. A
 * download streams into a hidden partial file that takes the destination's name only after a
 * successful, whole body. The request map and the network manager are touched on the worker thread
 * alone; the id counter is atomic and the added certificates have a mutex. stop() cancels what is
 * running and ends the thread.
 */
#include "platform/http/Http.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tessura::http {

bool isHttpsUrl(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Errors that come with a complete HTTP answer (a 404, a 500): the answer is the result.
bool isHttpLevelError(QNetworkReply::NetworkError error)
{
    // Relies on Qt numbering its errors in blocks: 201 to 299 for content errors, 401 to 499 for
    // server errors.
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// The file a download writes while it runs: hidden, beside its destination, so the final rename
// never crosses file systems.
struct PartialFile {
    // The descriptor is -1 whenever no file is open, and the path is empty once the file was
    // renamed or removed; discard() relies on both.
    int fd = -1;
    std::string path;
    std::string destination;
    bool writeFailed = false;
    qint64 written = 0;

    bool open(const std::string& to)
    {
        destination = to;
        const size_t slash = to.rfind('/');
        // "/tmp/a.zip" gives the folder "/tmp" and the pattern "/tmp/.a.zip.part-XXXXXX"; "a.zip"
        // gives "./.a.zip.part-XXXXXX"; "/a.zip" gives "/.a.zip.part-XXXXXX", without a doubled
        // slash.
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : to.substr(0, slash));
        const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
        std::string pattern = folder + (folder == "/" ? "" : "/") + "." + name + ".part-XXXXXX";
        // mkostemp() replaces the X's in the buffer itself, so the pattern holds the real name
        // afterwards.
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return false;
        path = pattern;
        // Read and write for the user, readable by others; never executable.
        ::fchmod(fd, 0644);
        return true;
    }
    void write(const QByteArray& data)
    {
        // After one failed write the rest is dropped, since the file would have a gap.
        if (fd < 0 || writeFailed) return;
        const char* p = data.constData();
        qsizetype left = data.size();
        // The system may take only part of the data: of 1000 bytes it may write 600, and the next
        // round offers the other 400.
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0) {
                if (errno == EINTR) continue;
                writeFailed = true;
                return;
            }
            p += n;
            left -= n;
            written += n;
        }
    }
    // Puts the file in place; false (and nothing left) when it could not be.
    bool commit(const std::string& originUrl)
    {
        // The data is forced to disk before the rename, so the final name does not appear ahead of
        // its contents.
        if (fd < 0 || writeFailed || ::fsync(fd) != 0) {
            discard();
            return false;
        }
        // Where the file system keeps user attributes the file remembers where it came from;
        // elsewhere it simply goes without.
        ::fsetxattr(fd, "user.xdg.origin.url", originUrl.data(), originUrl.size(), 0);
        ::close(fd);
        fd = -1;
        // rename() replaces an existing destination in one step, so readers see the old file or
        // the new one, never half of one.
        if (::rename(path.c_str(), destination.c_str()) != 0) {
            ::unlink(path.c_str());
            path.clear();
            return false;
        }
        path.clear();
        return true;
    }
    // Can be called repeatedly, and does nothing after a successful commit(), which leaves no
    // descriptor and no path behind.
    void discard()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!path.empty()) ::unlink(path.c_str());
        path.clear();
    }
    ~PartialFile() { discard(); }
};

// Whether a successful answer's body provably arrived whole: as long as its Content-Length, or
// carried in chunks, whose final chunk Qt insists on. A body that simply ends where the connection
// ends may have been cut anywhere (a TCP reset needs no TLS close), so it is never taken.
bool bodyArrivedWhole(QNetworkReply* reply, qint64 received)
{
    // With a Content-Length of 5000 and 4200 bytes received the answer is refused. A missing
    // length falls through to the chunked test.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) return length.toLongLong() == received;
    return reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
}

// Read again for each request, so a changed variable or file counts from the next one; without the
// variable the list is empty.
QList<QSslCertificate> certificatesFromEnvironment()
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (file.isEmpty()) return {};
    return QSslCertificate::fromPath(file, QSsl::Pem);
}

}  // namespace

// Lives on its own thread, where its signal handlers run. An id found in the request map means
// that its completion has not been called yet; handlers look the id up instead of keeping a
// pointer, because finish() may have removed the request meanwhile.
struct Http::Worker : QObject {
    struct Request {
        QNetworkReply* reply = nullptr;
        QTimer* timer = nullptr;
        std::function<void(Response)> completion;
        std::unique_ptr<PartialFile> file;
        std::string url;
    };

    QThread thread;
    QNetworkAccessManager* manager = nullptr;
    std::map<RequestId, Request> requests;
    // Incremented before use, so the first id is 1.
    std::atomic<RequestId> nextId{0};
    std::mutex caMutex;
    QList<QSslCertificate> extraAuthorities;

    QSslConfiguration sslConfiguration()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // The system's authorities are read once: parsing them is the slow part of a request.
        static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        QList<QSslCertificate> authorities = system;
        authorities += certificatesFromEnvironment();
        {
            // addCaCertificates() may append from another thread while this copies the list.
            std::lock_guard lock(caMutex);
            authorities += extraAuthorities;
        }
        configuration.setCaCertificates(authorities);
        return configuration;
    }

    // Worker thread from here on.
    void start(RequestId id, const std::string& url, double timeLimit, double idleLimit, const std::string& destination,
               std::function<void(Response)> completion)
    {
        // A map entry stays where it is while others are added, so the reference holds until
        // finish() erases it; that is why the failure below returns at once.
        Request& request = requests[id];
        request.completion = std::move(completion);
        request.url = url;
        if (!destination.empty()) {
            request.file = std::make_unique<PartialFile>();
            if (!request.file->open(destination)) {
                finish(id, {Outcome::Failed, 0, {}, std::string("cannot write beside the destination: ") + std::strerror(errno)});
                return;
            }
        }
        QNetworkRequest networkRequest{QUrl(QString::fromStdString(url))};
        // Redirects are followed, but not from https down to http, so the scheme checked at the
        // start holds for the whole chain.
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        networkRequest.setMaximumRedirectsAllowed(5);
        networkRequest.setSslConfiguration(sslConfiguration());
        // The body's length is checked against what arrived (bodyArrivedWhole): no transparent
        // decompression may change the count, and the framing checked is HTTP/1.1's.
        networkRequest.setRawHeader("Accept-Encoding", "identity");
        networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        // This limit starts anew whenever data moves, so it bounds silence and not the total time:
        // 10.0 becomes 10000 milliseconds without progress. Qt then aborts the reply, which comes
        // back as Failed.
        if (idleLimit > 0) networkRequest.setTransferTimeout(int(idleLimit * 1000));
        QNetworkReply* reply = manager->get(networkRequest);
        request.reply = reply;
        if (request.file) {
            // Writing the data as it comes keeps a large download out of memory.
            QObject::connect(reply, &QNetworkReply::readyRead, this, [this, id] { drain(id); });
        }
        QObject::connect(reply, &QNetworkReply::finished, this, [this, id] { replyFinished(id); });
        // Bounds the request as a whole, redirects included, however steadily data arrives; zero
        // or less sets no limit.
        if (timeLimit > 0) {
            request.timer = new QTimer(this);
            request.timer->setSingleShot(true);
            QObject::connect(request.timer, &QTimer::timeout, this,
                             [this, id] { finish(id, {Outcome::TimedOut, 0, {}, "time limit passed"}); });
            request.timer->start(int(timeLimit * 1000));
        }
    }

    // 0 stands for no HTTP status received, as when the connection failed.
    static int statusOf(QNetworkReply* reply)
    {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return status.isValid() ? status.toInt() : 0;
    }

    // Moves what has arrived into the partial file; called only for requests that have one. A
    // failed write ends the request here, so a caller must look the id up again afterwards.
    void drain(RequestId id)
    {
        auto it = requests.find(id);
        if (it == requests.end() || !it->second.reply) return;
        QNetworkReply* reply = it->second.reply;
        const QByteArray data = reply->readAll();
        // Only the body of a successful answer is the file; an error page is not.
        if (isSuccess(statusOf(reply))) it->second.file->write(data);
        if (it->second.file->writeFailed) finish(id, {Outcome::Failed, statusOf(reply), {}, "cannot write the file"});
    }

    void replyFinished(RequestId id)
    {
        auto it = requests.find(id);
        if (it == requests.end()) return;
        QNetworkReply* reply = it->second.reply;
        const int status = statusOf(reply);
        const QNetworkReply::NetworkError error = reply->error();
        // A 404 with its status goes on as Done, and the caller judges the status. A refused
        // connection has status 0 and fails here, as does a connection lost after a 200, whose
        // error is not an HTTP one.
        if (error != QNetworkReply::NoError && !(status != 0 && isHttpLevelError(error))) {
            finish(id, {Outcome::Failed, status, {}, reply->errorString().toStdString()});
            return;
        }
        Response response{Outcome::Done, status, {}, {}};
        if (it->second.file) {
            // Takes the bytes still buffered since the last readyRead, without which the length
            // check would come up short.
            drain(id);
            if (requests.find(id) == requests.end()) return;
            if (isSuccess(status)) {
                // The length is checked first, so that a cut body never replaces an existing
                // destination. If either step fails, or the status is no success, the partial file
                // is gone by the end of finish().
                if (!bodyArrivedWhole(reply, it->second.file->written))
                    response = {Outcome::Failed, status, {}, "the body ended before its announced end"};
                else if (!it->second.file->commit(it->second.url))
                    response = {Outcome::Failed, status, {}, "cannot put the file in place"};
            }
        } else {
            response.body = reply->readAll();
            if (isSuccess(status) && !bodyArrivedWhole(reply, response.body.size()))
                response = {Outcome::Failed, status, {}, "the body ended before its announced end"};
        }
        finish(id, std::move(response));
    }

    // The one way out for a started request. The entry leaves the map before anything else
    // happens, so a late signal, timer or cancel for the same id finds nothing and the completion
    // runs once.
    void finish(RequestId id, Response response)
    {
        auto it = requests.find(id);
        if (it == requests.end()) return;
        Request request = std::move(it->second);
        requests.erase(it);
        if (request.timer) request.timer->deleteLater();
        if (request.reply) {
            // abort() emits finished() at once; disconnecting first keeps that from calling back
            // into the worker.
            request.reply->disconnect(this);
            if (request.reply->isRunning()) request.reply->abort();
            // Deleted later because this may be running inside a signal of the reply itself.
            request.reply->deleteLater();
        }
        request.file.reset();  // a file not committed is removed here
        if (request.completion) request.completion(std::move(response));
    }

    // Starts from the first entry each time, because finish() erases the one it handles and would
    // invalidate an iterator.
    void cancelAll()
    {
        while (!requests.empty()) finish(requests.begin()->first, {Outcome::Cancelled, 0, {}, "cancelled"});
    }
};

Http::Http() : _worker(std::make_unique<Worker>())
{
    _worker->thread.setObjectName(QStringLiteral("http"));
    // Moved before the thread starts, so that the calls queued to the worker run there and not on
    // the creating thread.
    _worker->moveToThread(&_worker->thread);
    _worker->thread.start();
    Worker* worker = _worker.get();
    // The manager must be created on the thread that uses it. Waiting here means it exists before
    // the constructor returns and any request can be queued.
    QMetaObject::invokeMethod(
        worker, [worker] { worker->manager = new QNetworkAccessManager(worker); }, Qt::BlockingQueuedConnection);
}

Http::~Http() { stop(); }

// A second call finds the thread ended and returns. Not for use inside a completion: that runs on
// the worker thread, which would then wait for itself.
void Http::stop()
{
    Worker* worker = _worker.get();
    if (!worker->thread.isRunning()) return;
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            // Cancelling comes before the manager's deletion, as the replies belong to the manager
            // and finish() still uses them.
            worker->cancelAll();
            delete worker->manager;
            // A start that runs after this sees the null and answers Cancelled.
            worker->manager = nullptr;
        },
        Qt::BlockingQueuedConnection);
    worker->thread.quit();
    worker->thread.wait();
}

Http& Http::shared()
{
    // Never deleted (callers on other threads may still hold it), but stopped with the
    // application object: the network classes must not outlive it.
    static Http* instance = [] {
        auto* http = new Http();
        // Post routines run while the QCoreApplication is being destroyed, which ends the thread
        // in time.
        qAddPostRoutine([] { shared().stop(); });
        return http;
    }();
    return *instance;
}

// Counts for requests started from now on; those already running keep the configuration they were
// given.
void Http::addCaCertificates(const QList<QSslCertificate>& certificates)
{
    std::lock_guard lock(_worker->caMutex);
    _worker->extraAuthorities += certificates;
}

RequestId Http::get(const std::string& url, double timeLimit, std::function<void(Response)> completion)
{
    Worker* worker = _worker.get();
    // Taken here and not on the worker, so the caller gets the id at once; the completion may
    // still run before the caller has stored it.
    const RequestId id = ++worker->nextId;
    if (!isHttpsUrl(url)) {
        // Even a refusal goes through the queue, so the completion runs on the worker thread and
        // never inside this call.
        QMetaObject::invokeMethod(
            worker,
            [completion = std::move(completion)] {
                if (completion) completion({Outcome::Refused, 0, {}, "not an https URL"});
            },
            Qt::QueuedConnection);
        return id;
    }
    QMetaObject::invokeMethod(
        worker, [worker, id, url, timeLimit, completion = std::move(completion)]() mutable {
            if (!worker->manager) {
                if (completion) completion({Outcome::Cancelled, 0, {}, "stopped"});
                return;
            }
            // No idle limit and no destination: the body is collected in memory and only the total
            // time is bounded.
            worker->start(id, url, timeLimit, 0, {}, std::move(completion));
        },
        Qt::QueuedConnection);
    return id;
}

RequestId Http::download(const std::string& url, const std::string& destination, double idleLimit,
                         std::function<void(Response)> completion)
{
    Worker* worker = _worker.get();
    const RequestId id = ++worker->nextId;
    if (!isHttpsUrl(url) || destination.empty()) {
        QMetaObject::invokeMethod(
            worker,
            [completion = std::move(completion)] {
                if (completion) completion({Outcome::Refused, 0, {}, "not an https URL"});
            },
            Qt::QueuedConnection);
        return id;
    }
    QMetaObject::invokeMethod(
        worker, [worker, id, url, destination, idleLimit, completion = std::move(completion)]() mutable {
            if (!worker->manager) {
                if (completion) completion({Outcome::Cancelled, 0, {}, "stopped"});
                return;
            }
            // The total time is left open, so a large file may take as long as it needs while data
            // keeps coming.
            worker->start(id, url, 0, idleLimit, destination, std::move(completion));
        },
        Qt::QueuedConnection);
    return id;
}

// Queued behind a start from the same thread, so it cannot overtake it. An id that is finished,
// refused or unknown is ignored, and a result already delivered stands.
void Http::cancel(RequestId id)
{
    Worker* worker = _worker.get();
    QMetaObject::invokeMethod(
        worker, [worker, id] { worker->finish(id, {Outcome::Cancelled, 0, {}, "cancelled"}); }, Qt::QueuedConnection);
}

}  // namespace tessura::http
