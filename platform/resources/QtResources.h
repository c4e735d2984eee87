#pragma once
// Qt faces of the resources for the interface code.

#include <QFont>
#include <QIcon>

#include <string>

namespace tessura::resources {

// The font the interface names: "Roboto-Light", "Roboto-Regular" and "Roboto-Bold" become Roboto
// at that weight (Qt matches families by name and would not apply fontconfig's weight edits to
// them); any other name is taken as a family. A pointSize of 0 or less keeps the default size.
QFont font(const std::string& name, double pointSize);

// The named image with its double-size picture, so it stays sharp on high-density screens.
// A null icon when the image is missing.
QIcon icon(const std::string& name);

}  // namespace tessura::resources
