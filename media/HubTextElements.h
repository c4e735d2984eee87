#pragma once
// The elements a hub's pipeline text may name. The hub decides how each stream is coded and
// carried, so its texts name encoders, decoders, payloaders, transports and the plumbing between
// them; what no stream needs is a way into the machine beyond the stream: an element that opens a
// file, a descriptor, a device or a library named in its properties, listens on the network, or
// builds further elements from text. Every stream checks its built pipeline against this one list,
// after the text is parsed and before anything runs.

#include <gst/gst.h>

#include <map>
#include <string>

namespace tessura::media {

// Elements the engine puts into a text itself, by name, with the factory each is made by: they
// pass whatever they are (screen out's picture overlays read the engine's own image files).
using OwnElements = std::map<std::string, std::string>;

// Whether a hub text may name this element: its factory is on the list, and the properties the
// text gave it leave it within the stream.
bool allowedInHubText(GstElement* element);

// The first element of `pipeline` (the pipeline itself and every element of its bins, nested
// ones included) that a hub text may not name and that is not one of `own`, as "name (factory)";
// "" when there is none.
std::string elementOutsideHubTextList(GstElement* pipeline, const OwnElements& own);

}  // namespace tessura::media
