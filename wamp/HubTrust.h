#pragma once
// Whom the hub session trusts. The hub is authenticated by TLS alone, so:
// - the system's certificate authorities and every PEM certificate in the trusted-hubs folder
//   ($XDG_CONFIG_HOME/tessura/trusted-hubs/) are authorities: a hub certificate that chains to one
//   of them must name the hub's address in its subjectAltName (Qt's verification checks the chain,
//   but takes a matching common name for the address as well: hubCertificateAccepted() does not);
// - a hub certificate that is itself in the folder (the same DER bytes) is pinned: it is accepted
//   for any address and whoever issued it.
// Nothing else is accepted, and there is no switch that turns the checks off.
//
// Authorities may share a subject name (hubs of one maker, each with an authority of its own, all
// called alike). OpenSSL's own look-up then takes the first of that name, and a hub issued by
// another one fails with a bad signature; every authority of the name is tried here instead.

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

#include <string>

namespace tessura::wamp {

std::string trustedHubsDir();

// Makes the trusted-hubs folder (0700, with its missing parents) when it is missing, so that the
// folder a notice names is there to put a certificate into. A folder already there is left as it
// is. True when the folder is a real folder of ours (not a link planted there, which is not
// followed, nor a file or another user's folder) closed to others; otherwise false with the reason
// in words in failure.
bool makeTrustedHubsDir(std::string& failure, const std::string& folder = trustedHubsDir());

struct HubTrust {
    QList<QSslCertificate> authorities;  // the system's and the folder's
    QList<QSslCertificate> pinned;       // the folder's
};

// Reads the folder anew (a certificate dropped into it counts from the next connection).
HubTrust loadHubTrust(const std::string& folder = trustedHubsDir());

// Peer verification on, TLS 1.2 or later, the trust's authorities and nothing else.
QSslConfiguration hubSslConfiguration(const HubTrust& trust);

// The handshake errors that may be passed over, given the chain the hub presented: all of them
// - when each one concerns a pinned certificate and is one that pinning answers (its issuer is
//   unknown or untrusted, or it names another address), or
// - when none is about the address and the chain verifies against the authorities once every
//   authority carrying the issuer's name is tried (then each error came of OpenSSL trying another
//   authority of that name);
// otherwise none, and the handshake fails. Expiry, bad signatures and the like are never passed
// over on their own.
QList<QSslError> pardonableErrors(const QList<QSslError>& errors, const QList<QSslCertificate>& chain,
                                  const HubTrust& trust);

// The last word on the certificate of a hub whose handshake succeeded: pinned, or naming the hub's
// address (host) in its subjectAltName. An address is compared as an address; a name, which hubs do
// not use, must be there as it is (no wildcards).
bool hubCertificateAccepted(const QSslCertificate& certificate, const QString& host,
                            const QList<QSslCertificate>& pinned);

}  // namespace tessura::wamp
