#pragma once
// Keeps the display awake while a session runs. The desktop's screen saver is asked to inhibit
// itself over the session bus (org.freedesktop.ScreenSaver); tests install a recording fake.

#include <cstdint>
#include <memory>
#include <string>

namespace tessura {

class PowerAssertion {
public:
    virtual ~PowerAssertion() = default;

    // Returns a non-zero identifier, or 0 when the assertion could not be created.
    // type: "NoDisplaySleepAssertion"; level 255 means on.
    virtual std::uint32_t create(const std::string& type, int level, const std::string& name) = 0;
    virtual bool release(std::uint32_t id) = 0;

    static PowerAssertion& shared();
    // Replaces the process-wide layer (tests). Pass nullptr to return to the D-Bus layer.
    static void setShared(std::shared_ptr<PowerAssertion> layer);
};

// Over org.freedesktop.ScreenSaver on the session bus.
class DBusPowerAssertion final : public PowerAssertion {
public:
    std::uint32_t create(const std::string& type, int level, const std::string& name) override;
    bool release(std::uint32_t id) override;
};

}  // namespace tessura
