#pragma once
// The elements a hub's pipeline text may name. The hub decides how each stream is coded and
// carried, so its texts name encoders, decoders, payloaders, transports and the plumbing between
// them; what no stream needs is a way into the machine beyond the stream: an element that opens a
// file, a descriptor, a device or a library named in its properties, listens on the network, or
// builds further elements from text. Every stream checks its built pipeline against this one list,
// after the text is parsed and before anything runs.

#include <gst/gst.h>

#include <string>

namespace tessura::media {

// Whether a hub text may name this element: its factory is on the list, and the properties the
// text gave it leave it within the stream.
bool allowedInHubText(GstElement* element);

// The first element of `pipeline` (the pipeline itself and every element of its bins, nested
// ones included) that a hub text may not name, as "name (factory)"; "" when there is none.
std::string elementOutsideHubTextList(GstElement* pipeline);

}  // namespace tessura::media
