// tessura-screenshot: writes a PNG of each view of the interface layer into a folder, rendered
// offscreen, so that a reviewer can look at every view.
//
//   tessura-screenshot [folder] [name filter]

#include "platform/resources/Resources.h"
#include "ui/tools/Screenshot.h"

#include <QApplication>
#include <QTextStream>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Pictures need no desktop; a caller may still choose one.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tessura::resources::registerFontAliases();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString folder = args.size() > 1 ? args[1] : QStringLiteral("screenshots");
    const QString filter = args.size() > 2 ? args[2] : QString();
    const auto written = tessura::ui::writeScreenshots(folder, filter);
    QTextStream out(stdout);
    for (const QString& path : written) out << path << '\n';
    return written.empty() ? EXIT_FAILURE : EXIT_SUCCESS;
}
