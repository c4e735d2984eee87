#pragma once
// Ownership of GStreamer object references in C++ scope.

#include <gst/gst.h>

#include <utility>
#include <vector>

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

// Every element of the bin, those of nested bins included (none when `bin` is no bin). When the bin
// changes during the walk, the walk starts again.
inline std::vector<ElementRef> allElements(GstElement* bin)
{
    std::vector<ElementRef> found;
    if (!GST_IS_BIN(bin)) return found;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    for (bool done = false; !done;) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            found.push_back(ElementRef::retain(GST_ELEMENT(g_value_get_object(&item))));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            found.clear();
            gst_iterator_resync(it);
            break;
        case GST_ITERATOR_ERROR:
        case GST_ITERATOR_DONE:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

}  // namespace tessura::media
