/*
 * Sets GStreamer element properties by name, using the GObject description of each property. The
 * setters share one lookup, which gives null for a null element, an unknown name or a property
 * that cannot be written, and they then return false. The number setter converts to the property's
 * type, while the other two demand an exact type match.
 */
#include "media/ElementProperties.h"

#include <cmath>

namespace tessura::media {

namespace {

GParamSpec* findProperty(GstElement* element, const char* property)
{
    if (!element) return nullptr;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
    if (!spec || !(spec->flags & G_PARAM_WRITABLE)) return nullptr;
    return spec;
}

}  // namespace

bool setNumberProperty(GstElement* element, const char* property, double value)
{
    GParamSpec* spec = findProperty(element, property);
    if (!spec) return false;
    GValue v = G_VALUE_INIT;
    GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
    g_value_init(&v, type);
    // Halves go away from zero: 2.5 gives 3, -2.5 gives -3. Float, double and boolean use the
    // unrounded value, so 0.4 makes a boolean true.
    double rounded = std::round(value);
    // Enum properties each have a registered type of their own; only the fundamental type matches
    // a case here.
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_INT: g_value_set_int(&v, static_cast<gint>(rounded)); break;
    // Converting -3.0 straight to unsigned would be undefined, so negatives become 0 first.
    case G_TYPE_UINT: g_value_set_uint(&v, static_cast<guint>(std::fmax(0, rounded))); break;
    case G_TYPE_LONG: g_value_set_long(&v, static_cast<glong>(rounded)); break;
    case G_TYPE_ULONG: g_value_set_ulong(&v, static_cast<gulong>(std::fmax(0, rounded))); break;
    case G_TYPE_INT64: g_value_set_int64(&v, static_cast<gint64>(rounded)); break;
    case G_TYPE_UINT64: g_value_set_uint64(&v, static_cast<guint64>(std::fmax(0, rounded))); break;
    case G_TYPE_FLOAT: g_value_set_float(&v, static_cast<gfloat>(value)); break;
    case G_TYPE_DOUBLE: g_value_set_double(&v, value); break;
    case G_TYPE_BOOLEAN: g_value_set_boolean(&v, value != 0); break;
    // A number the enum does not define is replaced by the property's default in the validation
    // below.
    case G_TYPE_ENUM: g_value_set_enum(&v, static_cast<gint>(rounded)); break;
    default: g_value_unset(&v); return false;
    }
    // Out-of-range values would only warn and be ignored by GObject: clamp them instead.
    g_param_value_validate(spec, &v);
    g_object_set_property(G_OBJECT(element), property, &v);
    g_value_unset(&v);
    return true;
}

bool setBoolProperty(GstElement* element, const char* property, bool value)
{
    GParamSpec* spec = findProperty(element, property);
    if (!spec || G_PARAM_SPEC_VALUE_TYPE(spec) != G_TYPE_BOOLEAN) return false;
    g_object_set(G_OBJECT(element), property, value ? TRUE : FALSE, nullptr);
    return true;
}

bool setTextProperty(GstElement* element, const char* property, const std::string& value)
{
    GParamSpec* spec = findProperty(element, property);
    if (!spec || G_PARAM_SPEC_VALUE_TYPE(spec) != G_TYPE_STRING) return false;
    g_object_set(G_OBJECT(element), property, value.c_str(), nullptr);
    return true;
}

}  // namespace tessura::media
