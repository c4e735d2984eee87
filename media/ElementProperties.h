#pragma once
// Setting element properties by name, only where the element has them: hub texts choose their
// encoders, and an overlay element may be missing from a text. Values are converted to the
// property's own type (int, unsigned, 64-bit, float, double, boolean, enum).

#include <gst/gst.h>

#include <string>

namespace tessura::media {

// False (nothing set) when the element is null or lacks the property, or the type does not fit.
bool setNumberProperty(GstElement* element, const char* property, double value);
bool setBoolProperty(GstElement* element, const char* property, bool value);
bool setTextProperty(GstElement* element, const char* property, const std::string& value);

}  // namespace tessura::media
