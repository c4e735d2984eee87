/*
 * Thin wrappers over the resource layer that turn names and keys into Qt fonts, icons and strings.
 * Icons are the one thing cached here; the other lookups go back to the resources at each call.
 */
#include "ui/style/Appearance.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/resources/QtResources.h"
#include "platform/resources/Resources.h"

#include <QGuiApplication>
#include <QHash>

#include <cmath>

namespace tessura::ui {

QFont font(const char* name, double size)
{
    QFont f = resources::font(name, 0);
    // Rounds to whole pixels, at least 1 because Qt ignores smaller sizes: 5.5 becomes 6.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return f;
}

QIcon image(const QString& name)
{
    // Rows ask for the same few pictures at every reload; decode each once.
    dispatch::assertMainThread("ui::image");
    static QHash<QString, QIcon> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.insert(name, resources::icon(name.toStdString()));
    return *it;
}

QString localized(const char* key) { return QString::fromStdString(resources::localizedString(key)); }

QString displayName()
{
    const std::string name = resources::bundleDisplayName();
    return name.empty() ? QGuiApplication::applicationDisplayName() : QString::fromStdString(name);
}

}  // namespace tessura::ui
