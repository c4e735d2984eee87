// The trusted-hubs folder and the decisions that let handshake errors pass: a pinned certificate,
// for the errors pinning answers, or a chain that verifies once every trusted authority of its
// issuer's name is tried; nothing else.

#include "wamp/HubTrust.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace tessura::wamp;

namespace {

// A test authority and a server certificate made for this run by the simulated hub's tool.
struct Made {
    QSslCertificate ca;
    QSslCertificate leaf;
    // The paths serve tests that copy the PEM bytes into a trusted folder; the parsed certificates
    // above serve comparisons and hand-built errors.
    QString caPath;
    QString leafPath;
};

// Runs the tool to its end and reads back the two files it leaves in the folder. Each call gives a
// new authority and leaf, so two calls provide certificates that differ. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value; after a failure the caller
// still gets a Made, perhaps with null certificates.
Made makeCertificates(const QString& folder, const QStringList& options = {})
{
    std::vector<std::string> arguments{tessura::test::sourceDir() + "/tests/hubsim/hubsim/certs.py", "--out",
                                       folder.toStdString(), "--address", "127.0.0.1"};
    for (const QString& option : options) arguments.push_back(option.toStdString());
    tessura::test::ChildProcess tool;
    EXPECT_TRUE(tool.start("/usr/bin/python3", arguments)) << tool.error();
    EXPECT_TRUE(tool.waitForExit(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.errorOutput();
    Made made;
    made.caPath = folder + "/ca.pem";
    made.leafPath = folder + "/cert.pem";
    // fromPath answers a list, empty when nothing could be read; value(0) then gives a null
    // certificate, which the checks below report, where indexing would be out of range.
    made.ca = QSslCertificate::fromPath(made.caPath).value(0);
    made.leaf = QSslCertificate::fromPath(made.leafPath).value(0);
    EXPECT_FALSE(made.ca.isNull());
    EXPECT_FALSE(made.leaf.isNull());
    return made;
}

// A file that cannot be opened reads as empty, so a comparison with expected content fails in the
// test itself.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A failed ASSERT here leaves only this helper, not the test that called it. The content is
// flushed when the QFile goes out of scope, so it can be read back as soon as this returns.
void write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

TEST(HubTrust, TakesEveryCertificateOfTheFolderAndNothingElse)
{
    // Two folders keep the tool's own output apart from what is trusted: only files copied over on
    // purpose can be found by the loader.
    QTemporaryDir made, trusted;
    Made one = makeCertificates(made.path());
    QDir(made.path()).mkpath("second");
    Made two = makeCertificates(made.path() + "/second");

    write(trusted.filePath("hub-a.pem"), readAll(one.leafPath));
    // A bundle: two certificates in one file.
    write(trusted.filePath("bundle.crt"), readAll(two.caPath) + readAll(two.leafPath));
    write(trusted.filePath("README"), "not a certificate\n");
    // The certificate stands at the very start and only newlines follow, so the file would parse
    // well; its size alone, just over 2 MiB, is what must keep it out.
    write(trusted.filePath("huge.pem"), readAll(one.caPath) + QByteArray(2 * 1024 * 1024, '\n'));
    QDir(trusted.path()).mkpath("nested");
    // The same authority as in the huge file, and it is put nowhere else, so one check on one.ca
    // covers both ways it might slip in.
    write(trusted.filePath("nested/hidden.pem"), readAll(one.caPath));

    HubTrust trust = loadHubTrust(trusted.path().toStdString());
    // One certificate from hub-a.pem and two from the bundle; README, the huge file and the
    // subfolder add none.
    ASSERT_EQ(trust.pinned.size(), 3);
    EXPECT_TRUE(trust.pinned.contains(one.leaf));
    EXPECT_TRUE(trust.pinned.contains(two.ca));
    EXPECT_TRUE(trust.pinned.contains(two.leaf));
    EXPECT_FALSE(trust.pinned.contains(one.ca)) << "neither a huge file nor a subfolder counts";
    // The folder's certificates come on top of the system's authorities.
    HubTrust none = loadHubTrust((trusted.path() + "/missing").toStdString());
    EXPECT_TRUE(none.pinned.isEmpty());
    // The number of system authorities differs between machines, so the missing folder supplies
    // the baseline: with N authorities there, N + 3 are expected here.
    EXPECT_EQ(trust.authorities.size(), none.authorities.size() + 3);
    EXPECT_EQ(hubSslConfiguration(trust).caCertificates(), trust.authorities);
    EXPECT_EQ(hubSslConfiguration(trust).peerVerifyMode(), QSslSocket::VerifyPeer);
}

// The folder the untrusted-hub notice names is made when missing, privately; whatever else is
// there already is not followed, changed or taken.
TEST(HubTrust, MakesTheTrustedFolderPrivatelyAndTakesNothingPlantedThere)
{
    // lstat describes a link itself and not its target, which the link cases depend on. The whole
    // mode comes back, type and permission bits together, so one comparison with S_IFDIR | 0700
    // checks both; -1 means nothing is there.
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::lstat(path.toLocal8Bit().constData(), &st) == 0 ? static_cast<int>(st.st_mode) : -1;
    };
    struct Case {
        const char* name;
        // Prepares root; answers the trusted folder's path.
        std::function<QString(const QString& root)> prepare;
        // Expected both as the answer of makeTrustedHubsDir and as whether the failure text stays
        // empty.
        bool accepted;
        // What must hold of root afterwards.
        std::function<void(const QString& root, const QString& folder)> check;
    };
    const Case cases[] = {
        {"missing, with its parents", [](const QString& root) { return root + "/config/tessura/trusted-hubs"; }, true,
         [&](const QString& root, const QString& folder) {
             EXPECT_EQ(modeOf(folder), S_IFDIR | 0700);
             // A parent made on the way must be as private as the folder itself.
             EXPECT_EQ(modeOf(root + "/config/tessura"), S_IFDIR | 0700);
         }},
        {"already there, with a certificate",
         [](const QString& root) {
             // The mode mkpath gives depends on the umask, so the chmod after it sets the exact
             // bits the case is about.
             QDir(root).mkpath("trusted-hubs");
             ::chmod((root + "/trusted-hubs").toLocal8Bit().constData(), 0700);
             write(root + "/trusted-hubs/hub.pem", "pem\n");
             return root + "/trusted-hubs";
         },
         true,
         [&](const QString&, const QString& folder) {
             EXPECT_EQ(modeOf(folder), S_IFDIR | 0700);
             EXPECT_EQ(readAll(folder + "/hub.pem"), "pem\n");
         }},
        {"a link to another folder",
         [](const QString& root) {
             // 0755 differs from the 0700 the function gives its own folders, so a change of mode
             // made through the link would show.
             QDir(root).mkpath("elsewhere");
             ::chmod((root + "/elsewhere").toLocal8Bit().constData(), 0755);
             QFile::link(root + "/elsewhere", root + "/trusted-hubs");
             return root + "/trusted-hubs";
         },
         false,
         [&](const QString& root, const QString& folder) {
             EXPECT_TRUE(S_ISLNK(modeOf(folder)));
             EXPECT_EQ(modeOf(root + "/elsewhere"), S_IFDIR | 0755) << "the link was followed";
         }},
        {"a link to nowhere",
         [](const QString& root) {
             QFile::link(root + "/nowhere", root + "/trusted-hubs");
             return root + "/trusted-hubs";
         },
         false,
         [&](const QString& root, const QString& folder) {
             EXPECT_TRUE(S_ISLNK(modeOf(folder)));
             // Creating the folder through the dangling link would make this path exist.
             EXPECT_EQ(modeOf(root + "/nowhere"), -1) << "the link was followed";
         }},
        {"a file",
         [](const QString& root) {
             write(root + "/trusted-hubs", "a file\n");
             return root + "/trusted-hubs";
         },
         false, [&](const QString&, const QString& folder) { EXPECT_EQ(readAll(folder), "a file\n"); }},
        {"a folder of ours open to others",
         [](const QString& root) {
             // The open mode must be refused and also left as it is: tightening it to 0700 would
             // fail the check too.
             QDir(root).mkpath("trusted-hubs");
             ::chmod((root + "/trusted-hubs").toLocal8Bit().constData(), 0777);
             return root + "/trusted-hubs";
         },
         false, [&](const QString&, const QString& folder) { EXPECT_EQ(modeOf(folder), S_IFDIR | 0777); }},
        {"another user's folder",
         [](const QString& root) {
             // Run as root, the folder changes owner and must be refused. Run as anyone else, the
             // && stops before chown, the folder stays the runner's own with mode 0700, and the
             // case expects it to be accepted.
             QDir(root).mkpath("trusted-hubs");
             ::chmod((root + "/trusted-hubs").toLocal8Bit().constData(), 0700);
             // Only root can give a folder away; others have no such folder to meet.
             if (::getuid() == 0 && ::chown((root + "/trusted-hubs").toLocal8Bit().constData(), 65534, 65534) != 0)
                 ADD_FAILURE() << "cannot give the folder away";
             return root + "/trusted-hubs";
         },
         ::getuid() != 0, [&](const QString&, const QString& folder) { EXPECT_EQ(modeOf(folder), S_IFDIR | 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, since nearly all of them put something different at the same
        // name, trusted-hubs.
        QTemporaryDir root;
        const QString folder = c.prepare(root.path());
        std::string failure;
        EXPECT_EQ(makeTrustedHubsDir(failure, folder.toStdString()), c.accepted) << failure;
        EXPECT_EQ(failure.empty(), c.accepted) << failure;
        c.check(root.path(), folder);
    }
}

TEST(HubTrust, PassesOverOnlyWhatPinningAnswers)
{
    QTemporaryDir dir;
    Made made = makeCertificates(dir.path());
    const QSslCertificate pinned = made.leaf;
    // Any certificate outside the pinned list would do here; the authority of the same run is at
    // hand.
    const QSslCertificate other = made.ca;
    const QList<QSslCertificate> folder = {pinned};
    using E = QSslError;
    struct Case {
        const char* name;
        QList<QSslError> errors;
        // All or nothing: either the whole error list comes back or an empty one. The badly signed
        // case includes a host name mismatch that passes when alone, yet the signature error
        // beside it keeps both from passing.
        bool passed;
    } cases[] = {
        {"pinned certificate naming another address", {E(E::HostNameMismatch, pinned)}, true},
        {"pinned certificate of an unknown issuer, another address",
         {E(E::UnableToGetLocalIssuerCertificate, pinned), E(E::UnableToVerifyFirstCertificate, pinned),
          E(E::HostNameMismatch, pinned)},
         true},
        {"pinned self-signed certificate", {E(E::SelfSignedCertificate, pinned)}, true},
        {"pinned but expired", {E(E::CertificateExpired, pinned)}, false},
        {"pinned but badly signed", {E(E::CertificateSignatureFailed, pinned), E(E::HostNameMismatch, pinned)}, false},
        {"another certificate naming another address", {E(E::HostNameMismatch, other)}, false},
        {"pinned leaf, but an error about another certificate", {E(E::HostNameMismatch, pinned), E(E::UnableToGetIssuerCertificate, other)}, false},
        {"an error without a certificate", {E(E::HostNameMismatch)}, false},
        {"no errors", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No authorities are given, so only pinning can let errors pass. The chain holds the
        // pinned leaf in every case, even where an error concerns the other certificate: each
        // error's own certificate has to be the pinned one.
        const auto passed = pardonableErrors(c.errors, {pinned}, HubTrust{{}, folder});
        EXPECT_EQ(passed, c.passed ? c.errors : QList<QSslError>());
    }
    // The same error and chain as the first case above, which passed; only the pinned list is
    // gone.
    EXPECT_TRUE(pardonableErrors({E(E::HostNameMismatch, pinned)}, {pinned}, HubTrust{}).isEmpty())
        << "an empty folder pins nothing";
}

// Every run of the simulated hub's tool names its authority alike, as hubs of one maker may. OpenSSL
// takes the first trusted authority of the issuer's name and reports a bad signature for a hub
// that another one of that name issued; the chain verifies against the one whose key signed it,
// whichever comes first, and only then are the errors passed over.
TEST(HubTrust, TriesEveryTrustedAuthorityOfTheIssuersName)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("second");
    Made one = makeCertificates(dir.path());
    Made two = makeCertificates(dir.path() + "/second");
    // The premise of the test: the names are equal while the certificates differ. Without it, the
    // cases below would not exercise the choice between authorities of one name.
    ASSERT_EQ(one.ca.subjectInfo(QSslCertificate::CommonName), two.ca.subjectInfo(QSslCertificate::CommonName));
    ASSERT_NE(one.ca, two.ca);
    using E = QSslError;
    struct Case {
        const char* name;
        QList<QSslCertificate> chain;
        // In both passing cases the true issuer stands second in this list, behind its namesake,
        // so stopping at the first match would fail them.
        QList<QSslCertificate> authorities;
        // Built by hand, not taken from a handshake; the chain and authorities beside them decide
        // whether they pass.
        QList<QSslError> errors;
        bool passed;
    } cases[] = {
        {"issued by the second authority of the name", {two.leaf}, {one.ca, two.ca}, {E(E::CertificateSignatureFailed, two.leaf)}, true},
        {"issued by the first authority of the name", {one.leaf}, {two.ca, one.ca}, {E(E::CertificateSignatureFailed, one.leaf)}, true},
        {"issued by an authority of the name that is not trusted", {two.leaf}, {one.ca}, {E(E::CertificateSignatureFailed, two.leaf)}, false},
        {"issued by a trusted authority, but naming another address", {two.leaf}, {one.ca, two.ca},
         {E(E::CertificateSignatureFailed, two.leaf), E(E::HostNameMismatch, two.leaf)}, false},
        {"an authority's own certificate presented as a hub's", {two.ca}, {one.ca, two.ca}, {E(E::CertificateSignatureFailed, two.ca)}, false},
        {"no certificate presented", {}, {one.ca, two.ca}, {E(E::CertificateSignatureFailed, two.leaf)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is pinned, so only a chain that verifies can excuse the errors. It answers the
        // signature error but not a host name mismatch, which is why the case with both expects an
        // empty list.
        EXPECT_EQ(pardonableErrors(c.errors, c.chain, HubTrust{c.authorities, {}}), c.passed ? c.errors : QList<QSslError>());
    }
}

TEST(HubTrust, AcceptsAVerifiedCertificateOnlyWhenItsSubjectAltNameNamesTheHub)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("cn");
    Made made = makeCertificates(dir.path());
    Made commonNameOnly = makeCertificates(dir.path() + "/cn", {"--common-name-only"});
    // Makes sure the address really is in the common name, so that the refusal below comes from
    // the missing subjectAltName and not from a certificate without any address.
    ASSERT_EQ(commonNameOnly.leaf.subjectInfo(QSslCertificate::CommonName), QStringList{"127.0.0.1"});
    struct Case {
        const char* name;
        QSslCertificate certificate;
        const char* host;
        // A pinned certificate is accepted before its names matter, but only if it is the one
        // presented. The last case pins a null certificate and presents a null one: they compare
        // equal, and the answer must still be no.
        QList<QSslCertificate> pinned;
        bool accepted;
    } cases[] = {
        {"subjectAltName naming the address", made.leaf, "127.0.0.1", {}, true},
        {"the address written another way", made.leaf, "127.000.000.001", {}, true},
        {"subjectAltName naming another address", made.leaf, "127.0.0.2", {}, false},
        {"a name for the host", made.leaf, "localhost", {}, false},
        {"the address in the common name only", commonNameOnly.leaf, "127.0.0.1", {}, false},
        {"pinned, whatever it names", commonNameOnly.leaf, "127.0.0.2", {commonNameOnly.leaf}, true},
        {"another certificate pinned", commonNameOnly.leaf, "127.0.0.1", {made.leaf}, false},
        {"no certificate", QSslCertificate(), "127.0.0.1", {QSslCertificate()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hubCertificateAccepted(c.certificate, c.host, c.pinned), c.accepted);
    }
}
