#pragma once
// One process-wide desktop layer behind an interface: the desktop's own backing is made on first
// use, and tests put a fake in its place (nullptr returns to the desktop's backing).

#include <memory>
#include <mutex>

namespace tessura {

template <class Layer, class DesktopBacking>
class ReplaceableLayer {
public:
    static Layer& get()
    {
        std::lock_guard lock(_mutex);
        if (!_layer) _layer = std::make_shared<DesktopBacking>();
        return *_layer;
    }

    static void set(std::shared_ptr<Layer> layer)
    {
        std::lock_guard lock(_mutex);
        _layer = std::move(layer);
    }

private:
    static inline std::mutex _mutex;
    static inline std::shared_ptr<Layer> _layer;
};

}  // namespace tessura
