#include "wamp/HubTrust.h"

#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <memory>

namespace tessura::wamp {

namespace {

// A certificate file is small; anything bigger is not one.
constexpr qint64 kMaxCertificateFile = 1024 * 1024;

const QList<QSslCertificate>& systemAuthorities()
{
    // Parsing the system bundle takes a while and it does not change under a running client.
    static const QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    return authorities;
}

bool isPinned(const QSslCertificate& certificate, const QList<QSslCertificate>& pinned)
{
    if (certificate.isNull()) return false;
    const QByteArray der = certificate.toDer();
    return std::any_of(pinned.begin(), pinned.end(), [&](const QSslCertificate& p) { return p.toDer() == der; });
}

bool pinningAnswers(QSslError::SslError error)
{
    switch (error) {
    case QSslError::HostNameMismatch:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
        return true;
    default:
        return false;
    }
}

// The errors of OpenSSL's verification of the chain; the address is Qt's check (and
// hubCertificateAccepted()'s), the others say there was nothing to verify.
bool chainError(QSslError::SslError error)
{
    switch (error) {
    case QSslError::NoError:
    case QSslError::HostNameMismatch:
    case QSslError::NoPeerCertificate:
    case QSslError::NoSslSupport:
    case QSslError::UnspecifiedError:
        return false;
    default:
        return true;
    }
}

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct X509StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct X509StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

std::unique_ptr<X509, X509Free> toX509(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &data, der.size()));
}

// The issuer of a certificate among the trusted ones: of those carrying the issuer's name, the one
// whose key made the certificate's signature.
int issuerBySignature(X509** issuer, X509_STORE_CTX* context, X509* certificate)
{
    *issuer = nullptr;
    std::unique_ptr<STACK_OF(X509), X509StackFree> named(X509_STORE_CTX_get1_certs(context, X509_get_issuer_name(certificate)));
    for (int i = 0; named && i < sk_X509_num(named.get()); ++i) {
        X509* candidate = sk_X509_value(named.get(), i);
        if (X509_check_issued(candidate, certificate) == X509_V_OK &&
            X509_verify(certificate, X509_get0_pubkey(candidate)) == 1) {
            X509_up_ref(candidate);
            *issuer = candidate;
            return 1;
        }
    }
    return 0;
}

// The key sizes and digests a TLS client of this system accepts, as the handshake's own
// verification applies them.
int clientSecurityLevel()
{
    static const int level = [] {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        const int value = context ? SSL_CTX_get_security_level(context) : 2;
        SSL_CTX_free(context);
        return value;
    }();
    return level;
}

// The chain the hub presented (its own certificate first), verified for a TLS server against the
// authorities, each issuer found by its signature.
bool chainVerified(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& authorities)
{
    if (chain.isEmpty()) return false;
    std::unique_ptr<X509_STORE, X509StoreFree> store(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), X509StackFree> untrusted(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, X509StoreContextFree> context(X509_STORE_CTX_new());
    auto leaf = toX509(chain.first());
    if (!store || !untrusted || !context || !leaf) return false;
    for (const QSslCertificate& authority : authorities) {
        if (auto certificate = toX509(authority)) X509_STORE_add_cert(store.get(), certificate.get());
    }
    X509_STORE_set_get_issuer(store.get(), issuerBySignature);
    for (qsizetype i = 1; i < chain.size(); ++i) {
        auto certificate = toX509(chain[i]);
        if (certificate && sk_X509_push(untrusted.get(), certificate.get()) > 0) certificate.release();
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1) return false;
    X509_STORE_CTX_set_default(context.get(), "ssl_server");
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context.get()), clientSecurityLevel());
    // A signature that another authority's key does not verify leaves an error in this thread's
    // queue, which the handshake under way would read as its own failure.
    ERR_set_mark();
    const bool verified = X509_verify_cert(context.get()) == 1;
    ERR_pop_to_mark();
    return verified;
}

}  // namespace

std::string trustedHubsDir()
{
    return paths::configDir() + "/trusted-hubs";
}

bool makeTrustedHubsDir(std::string& failure, const std::string& folder)
{
    // Never tightened: a folder the user made is theirs to set; one open to others is only told.
    const int fd = paths::openPrivateFolder(folder, /*tighten=*/false, failure);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

HubTrust loadHubTrust(const std::string& folder)
{
    HubTrust trust;
    QDir dir(QString::fromStdString(folder));
    const auto files = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : files) {
        if (info.size() > kMaxCertificateFile) continue;
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        // A file may hold several certificates; one that holds none (a note, a key) adds nothing.
        for (const auto& certificate : QSslCertificate::fromData(file.readAll(), QSsl::Pem)) {
            if (!certificate.isNull()) trust.pinned.append(certificate);
        }
    }
    trust.authorities = systemAuthorities();
    trust.authorities.append(trust.pinned);
    return trust;
}

QSslConfiguration hubSslConfiguration(const HubTrust& trust)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setCaCertificates(trust.authorities);
    return configuration;
}

QList<QSslError> pardonableErrors(const QList<QSslError>& errors, const QList<QSslCertificate>& chain,
                                  const HubTrust& trust)
{
    if (errors.isEmpty()) return {};
    const bool pinned = std::all_of(errors.begin(), errors.end(), [&](const QSslError& e) {
        return pinningAnswers(e.error()) && isPinned(e.certificate(), trust.pinned);
    });
    if (pinned) return errors;
    const bool ofTheChain = std::all_of(errors.begin(), errors.end(), [](const QSslError& e) { return chainError(e.error()); });
    return ofTheChain && chainVerified(chain, trust.authorities) ? errors : QList<QSslError>();
}

bool hubCertificateAccepted(const QSslCertificate& certificate, const QString& host,
                            const QList<QSslCertificate>& pinned)
{
    if (certificate.isNull()) return false;
    if (isPinned(certificate, pinned)) return true;
    const auto names = certificate.subjectAlternativeNames();
    const QHostAddress address(host);
    if (!address.isNull()) {
        const auto addresses = names.values(QSsl::IpAddressEntry);
        return std::any_of(addresses.begin(), addresses.end(), [&](const QString& a) { return QHostAddress(a) == address; });
    }
    const auto dnsNames = names.values(QSsl::DnsEntry);
    return std::any_of(dnsNames.begin(), dnsNames.end(),
                       [&](const QString& n) { return n.compare(host, Qt::CaseInsensitive) == 0; });
}

}  // namespace tessura::wamp
