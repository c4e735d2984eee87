#include "platform/defaults/Defaults.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/text/TextValues.h"

#include <QByteArray>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tessura {

using nlohmann::json;

namespace {

// Integers are kept as signed values whatever produced them (a parser reads "3" as unsigned), so
// a value reads back with the type it was written with.
json normalized(json value)
{
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return json(static_cast<long long>(u));
        return value;
    }
    if (value.is_array() || value.is_object())
        for (auto& item : value) item = normalized(std::move(item));
    return value;
}

}  // namespace

Defaults& Defaults::standard()
{
    static Defaults* store = [] {
        auto* d = new Defaults(paths::configDir() + "/preferences.json");
        std::atexit([] { standard().synchronize(); });
        return d;
    }();
    return *store;
}

Defaults::Defaults(std::string path) : _path(std::move(path)), _state(std::make_shared<State>())
{
    _state->path = _path;
    if (auto stored = _state->readStored(nullptr)) _state->values = std::move(*stored);
}

Defaults::~Defaults()
{
    std::lock_guard lock(_state->mutex);
    if (!_state->pending.empty()) _state->synchronizeLocked();
}

long long Defaults::toInteger(const json& value)
{
    switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer: return value.get<long long>();
    case json::value_t::number_unsigned: {
        auto u = value.get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    case json::value_t::number_float: {
        double d = value.get<double>();
        if (std::isnan(d)) return 0;
        if (d >= 9.2e18) return std::numeric_limits<long long>::max();
        if (d <= -9.2e18) return std::numeric_limits<long long>::min();
        return static_cast<long long>(d);
    }
    case json::value_t::string: return text::integerValue(value.get<std::string>());
    default: return 0;
    }
}

bool Defaults::toBool(const json& value)
{
    switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return toInteger(value) != 0;
    case json::value_t::number_float: return value.get<double>() != 0.0;
    case json::value_t::string: return text::boolValue(value.get<std::string>());
    default: return false;
    }
}

double Defaults::toDouble(const json& value)
{
    switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return value.get<double>();
    case json::value_t::string: return std::strtod(value.get<std::string>().c_str(), nullptr);
    default: return 0.0;
    }
}

std::optional<std::string> Defaults::toString(const json& value)
{
    switch (value.type()) {
    case json::value_t::string: return value.get<std::string>();
    case json::value_t::boolean: return std::string(value.get<bool>() ? "1" : "0");
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return value.dump();
    default: return std::nullopt;
    }
}

json Defaults::encodeValue(const json& value)
{
    switch (value.type()) {
    case json::value_t::boolean: return {{"bool", value}};
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return {{"int", value}};
    case json::value_t::number_float: return {{"real", value}};
    case json::value_t::string: return {{"string", value}};
    case json::value_t::binary: {
        const auto& bytes = value.get_binary();
        QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        return {{"data", raw.toBase64().toStdString()}};
    }
    case json::value_t::array: {
        json items = json::array();
        for (const auto& item : value) items.push_back(encodeValue(item));
        return {{"array", items}};
    }
    case json::value_t::object: {
        json members = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) members[it.key()] = encodeValue(it.value());
        return {{"dict", members}};
    }
    default: return nullptr;
    }
}

std::optional<json> Defaults::decodeValue(const json& tagged)
{
    if (!tagged.is_object() || tagged.size() != 1) return std::nullopt;
    // The tag and the value live in the object itself: bind to them there, not to a temporary
    // iteration proxy that dies at the end of the statement.
    const auto member = tagged.begin();
    const std::string& tag = member.key();
    const json& v = member.value();
    if (tag == "bool" && v.is_boolean()) return v;
    if (tag == "int" && v.is_number_integer()) return normalized(v);
    if (tag == "real" && v.is_number()) return json(v.get<double>());
    if (tag == "string" && v.is_string()) return v;
    if (tag == "data" && v.is_string()) {
        auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(v.get<std::string>()),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        if (!result) return std::nullopt;
        const QByteArray& raw = *result;
        return json::binary(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    }
    if (tag == "array" && v.is_array()) {
        json items = json::array();
        for (const auto& item : v) {
            auto decoded = decodeValue(item);
            if (!decoded) return std::nullopt;
            items.push_back(std::move(*decoded));
        }
        return items;
    }
    if (tag == "dict" && v.is_object()) {
        json members = json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto decoded = decodeValue(it.value());
            if (!decoded) return std::nullopt;
            members[it.key()] = std::move(*decoded);
        }
        return members;
    }
    return std::nullopt;
}

std::optional<json> Defaults::readFile(const std::string& path, std::optional<std::string>* damaged)
{
    std::string text;
    if (!paths::readFile(path, text)) return std::nullopt;
    json file = json::parse(text, nullptr, false);
    if (!file.is_object() || !file.contains("values") || !file["values"].is_object()) {
        if (damaged) *damaged = std::move(text);
        return std::nullopt;
    }
    json values = json::object();
    const json& stored = file["values"];
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // A value that does not decode is dropped alone; the rest of the store stays.
        if (auto decoded = decodeValue(it.value())) values[it.key()] = std::move(*decoded);
    }
    return values;
}

std::optional<json> Defaults::State::readStored(std::optional<std::string>* damaged)
{
    std::optional<std::string> found;
    auto stored = readFile(path, &found);
    if (found && !damageTold) tlog("[Defaults load] Ignoring unreadable preferences file %s", path.c_str());
    damageTold = found.has_value();
    if (damaged) *damaged = std::move(found);
    return stored;
}

namespace {

// Serialises the read-merge-write of every store of one file, across processes: without it two
// writers that read the same old file would each write it back without the other's changes.
class FileLock {
public:
    explicit FileLock(const std::string& path)
    {
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) paths::makeDirs(path.substr(0, slash), 0700);
        _fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (_fd < 0) return;
        while (::flock(_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock()
    {
        if (_fd >= 0) ::close(_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int _fd = -1;
};

}  // namespace

bool Defaults::State::synchronizeLocked()
{
    // A lock that cannot be had (a read-only folder) does not stop the rest: the write then
    // fails and says so.
    FileLock fileLock(path);
    // What another process wrote is taken in; a file that is gone or damaged leaves our own view
    // as the base, so nothing is forgotten because of it.
    std::optional<std::string> damaged;
    if (auto stored = readStored(&damaged)) values = std::move(*stored);
    const bool changes = !pending.empty();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it.value().is_null()) values.erase(it.key());
        else values[it.key()] = it.value();
    }
    if (!changes) return true;

    json encoded = json::object();
    for (auto it = values.begin(); it != values.end(); ++it) encoded[it.key()] = encodeValue(it.value());
    json file = {{"version", 1}, {"values", std::move(encoded)}};
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) paths::makeDirs(path.substr(0, slash), 0700);
    // A damaged file is kept beside, as it was, before it is replaced: what it held may still be
    // worth reading. It is not replaced when it cannot be kept.
    const std::string kept = path + ".damaged";
    const bool written = (!damaged || paths::writeFileAtomically(kept, *damaged, 0600)) &&
                         paths::writeFileAtomically(path, file.dump(2) + "\n", 0600);
    if (!written) {
        // Kept pending: the next change, or synchronize, tries again. A failure that lasts is told
        // once, not at every try.
        if (!writeFailing) tlog("[Defaults synchronize] Unable to write %s", path.c_str());
        writeFailing = true;
        return false;
    }
    if (damaged) tlog("[Defaults synchronize] Kept the damaged preferences file as %s", kept.c_str());
    if (writeFailing) tlog("[Defaults synchronize] Wrote %s again", path.c_str());
    writeFailing = false;
    // The file is now a sound one of ours: damage found in it later is new.
    damageTold = false;
    pending = json::object();
    return true;
}

void Defaults::scheduleWrite()
{
    // Called with the lock held. Many settings written together end in one file write.
    if (_state->writeScheduled) return;
    _state->writeScheduled = true;
    dispatch::globalQueue(dispatch::Qos::Utility).async([weak = std::weak_ptr<State>(_state)] {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->writeScheduled = false;
        if (!state->pending.empty()) state->synchronizeLocked();
    });
}

json Defaults::objectForKey(const std::string& key) const
{
    std::lock_guard lock(_state->mutex);
    auto it = _state->values.find(key);
    return it == _state->values.end() ? json() : *it;
}

bool Defaults::hasKey(const std::string& key) const
{
    std::lock_guard lock(_state->mutex);
    return _state->values.contains(key);
}

long long Defaults::integerForKey(const std::string& key) const { return toInteger(objectForKey(key)); }
bool Defaults::boolForKey(const std::string& key) const { return toBool(objectForKey(key)); }
double Defaults::doubleForKey(const std::string& key) const { return toDouble(objectForKey(key)); }
std::optional<std::string> Defaults::stringForKey(const std::string& key) const { return toString(objectForKey(key)); }

std::optional<json> Defaults::dictionaryForKey(const std::string& key) const
{
    json v = objectForKey(key);
    if (!v.is_object()) return std::nullopt;
    return v;
}

std::optional<json> Defaults::arrayForKey(const std::string& key) const
{
    json v = objectForKey(key);
    if (!v.is_array()) return std::nullopt;
    return v;
}

std::optional<json::binary_t> Defaults::dataForKey(const std::string& key) const
{
    json v = objectForKey(key);
    if (!v.is_binary()) return std::nullopt;
    return v.get_binary();
}

void Defaults::setObject(const std::string& key, json value)
{
    std::lock_guard lock(_state->mutex);
    if (value.is_null()) {
        if (_state->values.erase(key) == 0 && !_state->pending.contains(key)) return;
        _state->pending[key] = nullptr;
    } else {
        value = normalized(std::move(value));
        _state->values[key] = value;
        _state->pending[key] = std::move(value);
    }
    scheduleWrite();
}

void Defaults::removeObject(const std::string& key)
{
    setObject(key, nullptr);
}

bool Defaults::synchronize()
{
    std::lock_guard lock(_state->mutex);
    return _state->synchronizeLocked();
}

}  // namespace tessura
