#include "app/AppDelegate.h"

#include "core/AppHelpers.h"
#include "core/Application.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace tessura {

void AppDelegate::applicationDidFinishLaunching(Application& application)
{
    AppHelpers::shared();
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(style);
        QApplication::setPalette(style->standardPalette());
    }
    application.initMenu();
    // The menus exist: the update check may show its banner whenever it answers.
    application.checkUpdate();
}

}  // namespace tessura
