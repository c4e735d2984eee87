#pragma once
// Where a video picture sits inside the area it may use: the four margins that keep the picture's
// aspect ratio, the bars going above and below a picture wider than the area and to its sides
// otherwise. LetterboxView applies them to the one view it holds.

#include <QWidget>

#include <optional>

namespace tessura::ui {

struct LetterboxMargins {
    double top = 0.0;
    double bottom = 0.0;
    double leading = 0.0;
    double trailing = 0.0;

    bool operator==(const LetterboxMargins&) const = default;
};

// The margins of a width x height picture inside an areaWidth x areaHeight area. Nothing while the
// picture's size is not known (either dimension 0 or less): the margins stay as they were. An
// empty area gives zero margins.
std::optional<LetterboxMargins> letterboxMargins(double width, double height, double areaWidth, double areaHeight);

// A black area that places one view inside itself by the letterbox margins of the video size it
// was told; it recomputes them whenever it is resized. Main thread.
class LetterboxView : public QWidget {
    Q_OBJECT
public:
    explicit LetterboxView(QWidget* parent = nullptr);

    // The view the picture is drawn into; the letterbox view takes it as its child.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return _contentView; }

    // Stores the video size and places the view again; a size with a 0 dimension keeps the
    // margins as they are.
    void setVideoSize(double width, double height);
    double videoWidth() const { return _width; }
    double videoHeight() const { return _height; }
    const LetterboxMargins& margins() const { return _margins; }

    // The size the area asks its layout for (480 x 270 unless set).
    void setPreferredSize(const QSize& size);
    QSize sizeHint() const override { return _preferredSize; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateMargins();
    void placeContentView();

    QWidget* _contentView = nullptr;
    double _width = 0.0;
    double _height = 0.0;
    LetterboxMargins _margins;
    QSize _preferredSize{480, 270};
};

}  // namespace tessura::ui
