/*
 * Turns resource names into Qt fonts and icons: font() maps alias names to a family and weight,
 * and icon() builds on the path that imagePath() finds.
 */
#include "platform/resources/QtResources.h"

#include "platform/resources/Resources.h"

#include <QFileInfo>

namespace tessura::resources {

namespace {

struct FontAlias {
    const char* name;
    QFont::Weight weight;
};

// The same names and weights as fonts/tessura-fonts.conf gives fontconfig.
constexpr FontAlias kFontAliases[] = {
    {"Roboto-Light", QFont::Light},
    {"Roboto-Regular", QFont::Normal},
    {"Roboto-Bold", QFont::Bold},
};

}  // namespace

QFont font(const std::string& name, double pointSize)
{
    // From the application's font, so an unset size stays the interface's own.
    QFont f;
    f.setFamily(QString::fromStdString(name));
    // Without a match the name set above stays as the family, with the weight of the application's
    // font.
    for (const FontAlias& alias : kFontAliases) {
        if (name == alias.name) {
            f.setFamily(QStringLiteral("Roboto"));
            f.setWeight(alias.weight);
            break;
        }
    }
    if (pointSize > 0) f.setPointSizeF(pointSize);
    return f;
}

QIcon icon(const std::string& name)
{
    QIcon result;
    const QString file = QString::fromStdString(imagePath(name));
    if (file.isEmpty()) return result;
    result.addFile(file);
    if (file.endsWith(QLatin1String(".png"))) {
        QString doubled = file;
        doubled.insert(doubled.size() - 4, QLatin1String("@2x"));
        if (QFileInfo::exists(doubled)) result.addFile(doubled);
    }
    return result;
}

}  // namespace tessura::resources
