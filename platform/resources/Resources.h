#pragma once
// The client's resources, looked up by name at run time: localised strings, images, overlay
// pictures, the licence text, the font aliases and the camera host's placeholder frames.
//
// The resource folder is found in this order: $TESSURA_RESOURCES, <program dir>/../share/tessura,
// <program dir>/resources (the build tree), the folder compiled in at build time.

#include <optional>
#include <string>
#include <vector>

namespace tessura::resources {

// The folder holding the resources, "" when none was found.
std::string root();

// Full path of a named resource of a type: path("OSD/Arrow_1080", "png"),
// path("license", "md"). Empty when it does not exist.
std::string path(const std::string& name, const std::string& type);

// The English text of a localisation key; a key without a text shows as itself.
std::string localizedString(const std::string& key);

// Every localisation key the strings table holds.
std::vector<std::string> localizationKeys();

// Path of a named image (status icons, row icons): PNG or SVG as present. Empty when missing.
std::string imagePath(const std::string& name);

// Makes "Roboto-Light", "Roboto-Regular" and "Roboto-Bold" known to fontconfig (and so to Pango)
// as the matching weights of Roboto. Safe to call more than once; call before the first text is
// laid out.
bool registerFontAliases();

}  // namespace tessura::resources
