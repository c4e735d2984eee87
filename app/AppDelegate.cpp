#include "app/AppDelegate.h"

#include "core/AppHelpers.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace tessura {

void AppDelegate::applicationDidFinishLaunching()
{
    AppHelpers::shared();
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(style);
        QApplication::setPalette(style->standardPalette());
    }
}

}  // namespace tessura
