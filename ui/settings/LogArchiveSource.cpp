#include "ui/settings/LogArchiveSource.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <regex>

namespace tessura::ui {

namespace {

// A stored name leaves room for the ".part" of the download under the file system's limit.
constexpr std::size_t kMaxArchiveNameBytes = 200;

}  // namespace

std::string parseHubIpFromLine(const std::string& line)
{
    static const std::regex pattern(R"(.*\s(\d+\.\d+\.\d+\.\d+)\s.*)", std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) return {};
    return match[1].str();
}

std::string logArchiveFileName(const std::string& lastPathComponent)
{
    std::string name = lastPathComponent;
    const std::size_t logs = name.find("logs_");
    if (logs != std::string::npos) name.erase(0, logs);
    // Whatever the hub's URL decodes to, the name stays one entry of the folder.
    name.erase(std::remove_if(name.begin(), name.end(),
                              [](unsigned char c) { return c == '/' || c == '\\' || c < 0x20 || c == 0x7f; }),
               name.end());
    if (name.empty() || name.front() == '.' || name.size() > kMaxArchiveNameBytes) return {};
    return name;
}

LogArchiveSource logArchiveSource(const std::string& urlTemplate, const std::string& hubIp)
{
    LogArchiveSource source;
    std::string text = urlTemplate;
    static const std::string placeholder = "[HUBIP]";
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + hubIp.size()))
        text.replace(at, placeholder.size(), hubIp);

    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        source.refusal = "not a URL";
        return source;
    }
    // The folder is meant to be shared: what goes into it comes from the hub over TLS, never
    // from this computer's files or from any other host.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        source.refusal = "not https";
        return source;
    }
    if (!url.userInfo().isEmpty()) {
        source.refusal = "carries user information";
        return source;
    }
    const QHostAddress host(url.host());
    const QHostAddress hub(QString::fromStdString(hubIp));
    if (host.isNull() || hub.isNull() || !host.isEqual(hub, QHostAddress::TolerantConversion)) {
        source.refusal = "not the hub's address";
        return source;
    }
    // The last component of the path as sent, decoded only then: an encoded separator stays
    // inside the name (and is dropped from it) instead of making a component of its own.
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    const QString lastComponent = encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1);
    source.fileName = logArchiveFileName(QUrl::fromPercentEncoding(lastComponent.toUtf8()).toStdString());
    if (source.fileName.empty()) {
        source.refusal = "no usable file name";
        return source;
    }
    source.url = url.toString(QUrl::FullyEncoded).toStdString();
    return source;
}

}  // namespace tessura::ui
