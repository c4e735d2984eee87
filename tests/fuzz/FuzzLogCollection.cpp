// What the log collection reads from outside: the archive URL a hub announces and the first line
// of a session log. Whatever they hold, an accepted archive is https from the hub itself and is
// stored under one plain name inside the folder; the log's address is an address or nothing.
#include "ui/settings/LogArchiveSource.h"

#include <QHostAddress>
#include <QUrl>

#include <cstdint>
#include <cstdlib>
#include <regex>

using namespace tessura;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string hub = "127.0.14.2";

    const ui::LogArchiveSource source = ui::logArchiveSource(text, hub);
    if (!source.url.empty()) {
        const QUrl url(QString::fromStdString(source.url));
        if (url.scheme() != "https" || QHostAddress(url.host()) != QHostAddress(QString::fromStdString(hub))) std::abort();
        const std::string& name = source.fileName;
        if (name.empty() || name == "." || name == ".." || name.front() == '.') std::abort();
        for (unsigned char c : name)
            if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) std::abort();
    }

    // The first line of a session log is at most 1023 bytes.
    const std::string line = text.substr(0, 1023);
    const std::string ip = ui::parseHubIpFromLine(line);
    static const std::regex address(R"(\d+\.\d+\.\d+\.\d+)");
    if (!ip.empty() && !std::regex_match(ip, address)) std::abort();
    return 0;
}
