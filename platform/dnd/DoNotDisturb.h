#pragma once
// Silencing the desktop's notification banners during a session. On desktops that keep the
// setting in GSettings (org.gnome.desktop.notifications "show-banners") it is switched there;
// elsewhere there is nothing to switch and the calls report so. Turning it off puts the setting
// back as it was before we turned it on, so a user who had banners off keeps them off.

#include <memory>
#include <mutex>

namespace tessura {

class DoNotDisturb {
public:
    virtual ~DoNotDisturb() = default;

    // True when banners are silenced afterwards.
    virtual bool turnOn() = 0;
    // Puts the setting back; true when there was something to restore.
    virtual bool turnOff() = 0;
    // Whether our turnOn() is in effect.
    virtual bool isOn() const = 0;

    static DoNotDisturb& shared();
    static void setShared(std::shared_ptr<DoNotDisturb> layer);
};

// The GSettings backing.
class DesktopDoNotDisturb final : public DoNotDisturb {
public:
    bool turnOn() override;
    bool turnOff() override;
    bool isOn() const override;

private:
    mutable std::mutex _mutex;
    bool _on = false;
    bool _bannersBefore = true;
};

}  // namespace tessura
