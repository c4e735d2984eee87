#pragma once
// The elements a hub's pipeline text may name. The hub decides how each stream is coded and
// carried, so its texts name encoders, decoders, payloaders, transports and the plumbing between
// them; what no stream needs is a way into the machine beyond the stream: an element that opens a
// file, a descriptor, a device or a library named in its properties, listens on the network, or
// builds further elements from text, and a sender whose datagrams go anywhere but to the hub (the
// client's socket would carry the hub's bytes to services of the user's own machine or network).
// Every stream checks its built pipeline against this one list, after the text is parsed and
// before anything runs.

#include <gst/gst.h>

#include <string>

namespace tessura::media {

// Why a hub text may not hold this element as it was built: its factory is not on the list, or the
// properties the text gave it take it beyond its stream. "" when it may. `hubAddress` is the
// address the stream's text was completed with: the one destination a text may send to.
std::string outsideHubText(GstElement* element, const std::string& hubAddress);

inline bool allowedInHubText(GstElement* element, const std::string& hubAddress)
{
    return outsideHubText(element, hubAddress).empty();
}

// The first element of `pipeline` (the pipeline itself and every element of its bins, nested
// ones included) that a hub text may not hold, as "name (factory): why"; "" when there is none.
std::string elementOutsideHubTextList(GstElement* pipeline, const std::string& hubAddress);

}  // namespace tessura::media
