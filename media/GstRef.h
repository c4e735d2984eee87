#pragma once
// Ownership of GStreamer object references in C++ scope.

#include <gst/gst.h>

#include <utility>

namespace tessura::media {

// Owns one reference of a GstObject (element, pad, bus, clock, ...).
template <typename T>
class GstRef {
public:
    GstRef() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GstRef adopt(T* object)
    {
        GstRef ref;
        ref._object = object;
        return ref;
    }
    // Takes a reference of its own.
    static GstRef retain(T* object)
    {
        if (object) gst_object_ref(object);
        return adopt(object);
    }
    GstRef(const GstRef& other) : _object(other._object)
    {
        if (_object) gst_object_ref(_object);
    }
    GstRef(GstRef&& other) noexcept : _object(std::exchange(other._object, nullptr)) {}
    GstRef& operator=(GstRef other) noexcept
    {
        std::swap(_object, other._object);
        return *this;
    }
    ~GstRef() { reset(); }

    void reset()
    {
        if (_object) gst_object_unref(std::exchange(_object, nullptr));
    }
    T* get() const { return _object; }
    T* operator->() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }

private:
    T* _object = nullptr;
};

using ElementRef = GstRef<GstElement>;
using PadRef = GstRef<GstPad>;

}  // namespace tessura::media
