// The gallery the screenshot tool writes: every scene renders, and the pictures show the looks
// the views promise.

#include "tests/support/TestSupport.h"
#include "ui/tools/Screenshot.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessura::ui {
namespace {

TEST(Screenshots, EverySceneIsWrittenAsAPicture)
{
    QTemporaryDir folder;
    const auto written = writeScreenshots(folder.path());
    ASSERT_EQ(written.size(), screenshotGallery().size());
    for (const QString& path : written) {
        QImage picture(path);
        EXPECT_FALSE(picture.isNull()) << path.toStdString();
        EXPECT_GT(picture.width(), 10) << path.toStdString();
    }
    EXPECT_EQ(QImage(folder.filePath("custom-view.png")).pixelColor(100, 15), QColor(255, 255, 255));
    EXPECT_EQ(QImage(folder.filePath("custom-view-hover.png")).pixelColor(100, 15), QColor(229, 229, 229));
}

}  // namespace
}  // namespace tessura::ui
