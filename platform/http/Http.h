#pragma once
// HTTPS for the client: the update manifest and the installer download.
//
// One QNetworkAccessManager lives on a thread of its own, so a fetch never waits for the main
// thread (callers on background queues block on its answers). Only https URLs are fetched; a
// redirect may go to another https address but never to http, and the peer's certificate is
// verified against the system's authorities (plus those handed in with addCaCertificates, and the
// PEM file named by SSL_CERT_FILE, as OpenSSL's own tools read it). There is no switch that
// ignores TLS errors. A successful answer counts only when its body provably arrived whole: as
// long as its Content-Length says, or ended by its final chunk; a body that merely stops where the
// connection stops is a failure.
//
// Threads: every call may be made from any thread. Completions run on the Http thread, exactly
// once per request (cancelled requests included), and must hand interface work over themselves.
// Destroying (or stopping) an Http cancels what is running and waits for its thread.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessura::http {

enum class Outcome {
    Done,          // a response arrived (any status); for a download, the file is in place
    Refused,       // not an https URL: nothing was sent
    Failed,        // transport or TLS error, a redirect to http, a file that could not be written
    TimedOut,      // the time limit passed
    Cancelled,
};

struct Response {
    Outcome outcome = Outcome::Failed;
    int status = 0;        // the HTTP status, 0 when no response arrived
    QByteArray body;       // get() only
    std::string error;     // a short description for logs
};

using RequestId = std::uint64_t;

class Http {
public:
    Http();
    ~Http();
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    // The client's instance, made at the first call.
    static Http& shared();

    // Authorities trusted in addition to the system's (tests hand their own CA in here).
    void addCaCertificates(const QList<QSslCertificate>& certificates);

    // GET of a whole (small) body. timeLimit: seconds for the whole exchange; 0 = none.
    RequestId get(const std::string& url, double timeLimit, std::function<void(Response)> completion);

    // GET into a file. The body goes to a temporary file in the destination's folder, which
    // replaces the destination only when the whole body arrived with a 2xx status; on any other
    // end nothing is left at the destination and the temporary file is gone. The file is never
    // made executable; where the file system allows, it carries the URL it came from in the
    // extended attribute "user.xdg.origin.url". idleLimit: seconds without data before giving up
    // (0 = none). Response::status tells the status; Outcome::Done with a non-2xx status leaves
    // nothing either.
    RequestId download(const std::string& url, const std::string& destination, double idleLimit,
                       std::function<void(Response)> completion);

    // Ends a request; its completion runs with Outcome::Cancelled unless it already ran.
    void cancel(RequestId id);

    // Cancels every request and ends the thread; later requests are not answered. The shared
    // instance stops when the application object goes.
    void stop();

    struct Worker;

private:
    std::unique_ptr<Worker> _worker;
};

bool isHttpsUrl(const std::string& url);

}  // namespace tessura::http
