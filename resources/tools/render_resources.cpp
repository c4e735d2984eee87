// Renders the client's pictures at build time from the SVG drawings in resources/.
//
//   tessura-render-resources png  <drawing.svg> <out.png>  <width> <height>
//   tessura-render-resources bgra <drawing.svg> <out.bgra> <width> <height>
//
// "png" keeps the drawing's transparency (icons, overlays); "bgra" writes the raw, headerless
// picture the camera host sends while no room video arrives: 4 bytes per pixel in the order blue,
// green, red, alpha, rows from the top, drawn over opaque black.

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool g_rendering = false;
bool g_warnedWhileRendering = false;

// A drawing that QtSvg only partly understands would be rendered wrong without failing: any
// warning while rendering fails the build instead.
void onMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Nothing here uses a runtime folder; the complaint about a missing one is noise in builds.
    if (message.startsWith(QLatin1String("QStandardPaths:"))) return;
    std::fprintf(stderr, "tessura-render-resources: %s\n", qPrintable(message));
    if (g_rendering && type != QtDebugMsg && type != QtInfoMsg) g_warnedWhileRendering = true;
}

int usage()
{
    std::fprintf(stderr, "usage: tessura-render-resources png|bgra <drawing.svg> <output> <width> <height>\n");
    return 2;
}

bool parseSize(const char* text, int& value)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || v <= 0 || v > 16384) return false;
    value = static_cast<int>(v);
    return true;
}

QByteArray toBgra(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes;
    bytes.reserve(argb.width() * argb.height() * 4);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // Written byte by byte so the file is the same on any host byte order.
            bytes.append(static_cast<char>(qBlue(row[x])));
            bytes.append(static_cast<char>(qGreen(row[x])));
            bytes.append(static_cast<char>(qRed(row[x])));
            bytes.append(static_cast<char>(qAlpha(row[x])));
        }
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) return usage();
    const std::string kind = argv[1];
    int width = 0, height = 0;
    if ((kind != "png" && kind != "bgra") || !parseSize(argv[4], width) || !parseSize(argv[5], height))
        return usage();

    // The build has no display; text in the drawings still needs the font database.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(onMessage);
    QGuiApplication app(argc, argv);
    g_rendering = true;

    QSvgRenderer renderer(QString::fromLocal8Bit(argv[2]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "tessura-render-resources: cannot read %s\n", argv[2]);
        return 1;
    }

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(kind == "bgra" ? Qt::black : Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                               QPainter::TextAntialiasing);
        renderer.render(&painter, QRectF(0, 0, width, height));
    }
    if (g_warnedWhileRendering) {
        std::fprintf(stderr, "tessura-render-resources: %s is not drawn as written\n", argv[2]);
        return 1;
    }

    // Written whole or not at all, so a failed run never leaves a file that looks up to date.
    QSaveFile out(QString::fromLocal8Bit(argv[3]));
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "tessura-render-resources: cannot write %s\n", argv[3]);
        return 1;
    }
    const bool written = kind == "png" ? image.save(&out, "PNG") : out.write(toBgra(image)) == width * height * 4;
    if (!written || !out.commit()) {
        std::fprintf(stderr, "tessura-render-resources: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
