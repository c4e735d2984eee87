#pragma once
// The client's resources, looked up by name at run time: localised strings, images, overlay
// pictures, the licence text, the font aliases and the camera host's placeholder frames.
//
// The resource folder is the first of these that holds the strings table: $TESSURA_RESOURCES,
// <program dir>/../share/tessura (installed), <program dir>/resources, and the folder the build
// writes them to (compiled in, so programs run from the build tree find them).
//
// Layout of the folder (share/tessura once installed):
//   strings.json                 localisation key -> English text
//   license.md                   the licence agreement
//   fonts/tessura-fonts.conf     fontconfig rules for the "Roboto-Light/Regular/Bold" names
//   images/<Name>.png, <Name>@2x.png   icons at their size in points and at twice that
//   OSD/<Name>.png               overlays drawn into the shared picture, at their pixel size
//   frame_720p.bgra, frame_1080p.bgra  the camera host's placeholder pictures (raw BGRA)

#include <string>
#include <vector>

namespace tessura::resources {

// The folders searched for the resources, in order (the environment is read at each call).
std::vector<std::string> searchFolders();

// The first folder of the list that holds the strings table, "" when none does.
std::string findRoot(const std::vector<std::string>& folders);

// The folder holding the resources, found once per process; "" when none was found.
std::string root();

// Full path of a named resource of a type: path("OSD/Arrow_1080", "png"),
// path("license", "md"). Empty when it does not exist.
std::string path(const std::string& name, const std::string& type);

// The English text of a localisation key; a key without a text shows as itself.
std::string localizedString(const std::string& key);

// The text of a key used as a format: each "%@" takes the next argument, "%%" is a percent sign.
// Arguments beyond the text's "%@" are ignored, as the texts of some keys need not show them.
std::string localizedFormat(const std::string& key, const std::vector<std::string>& arguments);
std::string formatObjects(const std::string& format, const std::vector<std::string>& arguments);

// Every localisation key the strings table holds, sorted.
std::vector<std::string> localizationKeys();

// Path of a named image (status icons, row icons) at its size in points: PNG, or SVG when only
// that is present. Empty when missing. The picture at twice the size sits beside it as
// "<Name>@2x.png"; icon() in QtResources.h loads both.
std::string imagePath(const std::string& name);

// Makes "Roboto-Light", "Roboto-Regular" and "Roboto-Bold" known to fontconfig (and so to Pango,
// whose font descriptions such as "Roboto-Regular 20px" the overlays use) as the matching weights
// of Roboto. Safe to call more than once and from any thread; call it at start-up, before the
// first text is laid out, since font maps keep what they matched.
bool registerFontAliases();

// The values the dialogs and the version checks read ("CFBundleDisplayName", "CFBundleVersion").
std::string bundleDisplayName();
std::string bundleVersion();

}  // namespace tessura::resources
