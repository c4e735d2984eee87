#pragma once
// Pictures of the interface for tests and reviews: a view rendered offscreen into a PNG, and the
// gallery of scenes that the screenshot tool writes, one picture each.

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace tessura::ui {

// Lays the widget out and renders it (with its children) into an image.
QImage grabImage(QWidget& widget);
// The same, written as PNG; false when the file could not be written.
bool grabToPng(QWidget& widget, const QString& path);

// A scene: a name (the picture's file name without ".png") and what to show. The factory gets a
// widget that stays alive while the picture is taken and returns the widget to render, made as
// its child or on its own.
struct ScreenshotScene {
    QString name;
    std::function<QWidget*(QWidget& keeper)> make;
};

// Every scene of the interface layer, in a fixed order.
std::vector<ScreenshotScene> screenshotGallery();

// Writes each scene whose name contains the filter (all for an empty one) into the folder.
// Returns the paths written.
std::vector<QString> writeScreenshots(const QString& folder, const QString& filter = QString());

}  // namespace tessura::ui
