#pragma once
// The row of one hub in the main popover's hub list: the room name (bold while the room has users)
// and icons for users, the HDMI input and the room's mode, and at the right the preferred star, or
// the reserved mark for the user's reserved room.
//
// The star is a control of its own: a click on it posts "PREFERRED_CLICKED_EVENT" with the click's
// window coordinates {"x", "y"} and never reaches the row, so it never chooses the hub. The main
// popover finds the row under that point and toggles the room. The row's own click and hover
// belong to the list.
//
// Main thread only.

#include "ui/views/CollectionViewItem.h"

#include <QString>

#include <optional>

class QLabel;

namespace tessura::ui {

class CustomView;
class ImageView;

class HubMenuItemViewItem : public CollectionViewItem {
    Q_OBJECT
public:
    explicit HubMenuItemViewItem(QObject* parent = nullptr);

    // Nothing keeps the name shown.
    void setTitle(const std::optional<QString>& title);
    void setAttributedTitle(const std::optional<QString>& title);
    void setParticipants(bool participants);
    void setHdmi(bool hdmi);
    // 0 none, 1 webcam, 2 multicam, 3 auditorium; other values change nothing.
    void setIcon(long long icon);
    void setReserved(bool reserved);
    void setPreferred(bool preferred);
    // Draws the star or the reserved mark.
    void refresh();

    // What the row shows, for its list and for tests.
    QString titleText() const;
    bool isBold() const;
    bool isParticipantsShown() const;
    bool isHdmiShown() const;
    bool isIconShown() const;
    QString iconImageName() const;
    QString starImageName() const;
    ImageView* preferredImageView() const { return _preferredImageView; }
    CustomView* customView();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void preferredAction(const QPointF& windowPosition);

    bool _reserved = false;
    bool _preferred = false;
    QLabel* _labelTextField = nullptr;
    ImageView* _participantsImageView = nullptr;
    ImageView* _tvImageView = nullptr;
    ImageView* _iconImageView = nullptr;
    ImageView* _preferredImageView = nullptr;
};

}  // namespace tessura::ui
