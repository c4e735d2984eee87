#include "wamp/HubTrust.h"

#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <algorithm>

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

}  // namespace

std::string trustedHubsDir()
{
    return paths::configDir() + "/trusted-hubs";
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

QList<QSslError> pardonableErrors(const QList<QSslError>& errors, const QList<QSslCertificate>& pinned)
{
    const bool all = !errors.isEmpty() && std::all_of(errors.begin(), errors.end(), [&](const QSslError& e) {
        return pinningAnswers(e.error()) && isPinned(e.certificate(), pinned);
    });
    return all ? errors : QList<QSslError>();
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
