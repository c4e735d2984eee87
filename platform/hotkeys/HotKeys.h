#pragma once
// Global hot keys: key combinations that reach the client whichever program is in front.
//
// A hot key is a virtual key code (platform/keycodes) with Control and Shift held or not; it
// fires once, when its key is let go after a press of the whole combination (holding it down
// fires nothing until then). Each registration carries an id that the handler receives.
//
// Main thread only: registrations, and the handler, which runs from the main event loop.

#include <cstdint>
#include <functional>

namespace tessura {

struct HotKey {
    unsigned short keyCode = 0;
    bool control = false;
    bool shift = false;
    bool operator==(const HotKey&) const = default;
};

// What became of a registration.
enum class HotKeyResult {
    Registered,
    TakenByAnotherProgram,  // another program holds the combination
    AlreadyRegistered,      // this object holds it already, under another registration
    NoSuchKey,              // the key code names no key of this keyboard
    Unavailable,            // no desktop to register with
};

const char* toString(HotKeyResult result);

class HotKeys {
public:
    // A registration; 0 is none.
    using Ref = std::uint64_t;
    using Handler = std::function<void(std::uint32_t id)>;

    virtual ~HotKeys() = default;

    // The one handler of every hot key fired; set once, before the first registration fires.
    virtual void setHandler(Handler handler) = 0;
    // Registers a combination; the reference when result is Registered, else 0.
    virtual Ref registerHotKey(const HotKey& key, std::uint32_t id, HotKeyResult* result = nullptr) = 0;
    // Frees a combination; a reference of 0 or one already freed does nothing.
    virtual void unregisterHotKey(Ref ref) = 0;
};

}  // namespace tessura
