#pragma once
// The preferences store: typed values kept in $XDG_CONFIG_HOME/tessura/preferences.json.
//
// Values keep their types (integers, booleans, reals, strings, dictionaries, arrays and bytes);
// the typed readers convert the way the client expects of a user-defaults store: a boolean reads
// as 0 or 1, a number reads as a boolean when it is not zero, "YES"/"true" read as true, a number
// reads as a string, and a missing key reads as 0, NO or nothing.
//
// Safe from any thread. Writes go to the file in the background and at synchronize(); the file is
// replaced atomically and is readable by its owner only.

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessura {

class Defaults {
public:
    // The store of the running user, at its standard place.
    static Defaults& standard();

    explicit Defaults(std::string path);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The stored value, or a null json when the key is absent.
    nlohmann::json objectForKey(const std::string& key) const;
    bool hasKey(const std::string& key) const;

    long long integerForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<nlohmann::json> dictionaryForKey(const std::string& key) const;
    std::optional<nlohmann::json> arrayForKey(const std::string& key) const;
    std::optional<nlohmann::json::binary_t> dataForKey(const std::string& key) const;

    // A null value removes the key.
    void setObject(const std::string& key, nlohmann::json value);
    void setInteger(const std::string& key, long long value) { setObject(key, value); }
    void setBool(const std::string& key, bool value) { setObject(key, value); }
    void setString(const std::string& key, const std::string& value) { setObject(key, value); }
    void setData(const std::string& key, const std::vector<std::uint8_t>& bytes)
    {
        setObject(key, nlohmann::json::binary_t(bytes));
    }
    void removeObject(const std::string& key);

    // Takes in what another process wrote meanwhile and writes this store's pending changes over
    // it, key by key, in one step under the store's lock: a change made on another thread at the
    // same moment is either in this write or pending for the next, never lost. True when the
    // file is current afterwards.
    bool synchronize();

    const std::string& path() const { return _path; }

    // Conversions used by the typed readers, public for other stores of typed values.
    static long long toInteger(const nlohmann::json& value);
    static bool toBool(const nlohmann::json& value);
    static double toDouble(const nlohmann::json& value);
    static std::optional<std::string> toString(const nlohmann::json& value);

    // The file form: every value tagged with its type, so bytes and numbers survive exactly.
    static nlohmann::json encodeValue(const nlohmann::json& value);
    static std::optional<nlohmann::json> decodeValue(const nlohmann::json& tagged);

private:
    // Shared with background writes, which may outlive the store object.
    struct State {
        std::string path;
        std::mutex mutex;
        nlohmann::json values = nlohmann::json::object();
        // The changes not yet in the file, by key; a null value is a removal.
        nlohmann::json pending = nlohmann::json::object();
        bool writeScheduled = false;
        // The last write failed: the failure was told, and the next write that works is told too.
        bool writeFailing = false;
        // The file was found damaged and that was told: it is not told again at every read (the
        // store reads the file when it is made and again before each write) until the file has
        // been found sound, or gone, in between.
        bool damageTold = false;
        // Reads the file, lays the pending changes over it and writes it when there were any.
        bool synchronizeLocked();
        // readFile of the store's file, telling a damaged file once.
        std::optional<nlohmann::json> readStored(std::optional<std::string>* damaged);
    };
    // The values stored in the file; nothing when it is missing or cannot be read. A file that is
    // there but is no preferences file leaves its text in `damaged`.
    static std::optional<nlohmann::json> readFile(const std::string& path, std::optional<std::string>* damaged = nullptr);
    void scheduleWrite();

    std::string _path;
    std::shared_ptr<State> _state;
};

}  // namespace tessura
