#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

// Where the window's growing controls stand for a given client size, and how a remembered window
// comes back. Plain arithmetic, no widgets.
namespace windowlayout {

// The client area the form is drawn for, and the smallest the window may get.
inline constexpr QSize kDefaultSize{889, 588};

struct ControlPlace
{
    QString name;   // the control's object name
    QRect rect;     // relative to its parent
};

// The controls that move or grow when the window is larger than its default size; all others keep
// their place. At the default size (and below it) every rectangle is the form's own. Extra width
// goes to the right column and the console line; extra height to Output, Info and UserChat: Info
// takes all of the left column's, Output two thirds of the right column's and UserChat the rest,
// while the groups under Info and the rows at the bottom keep their distance to the bottom edge.
QList<ControlPlace> controlPlaces(QSize clientSize);

// The window as it is remembered: its client area in the normal state, and whether it was maximised.
struct WindowRecord
{
    QRect normal;
    bool maximized = false;
    friend bool operator==(const WindowRecord &, const WindowRecord &) = default;
};

// The record read from the settings' texts; empty when a key is missing or not a whole number.
std::optional<WindowRecord> parseRecord(const QString &left, const QString &top, const QString &width,
                                        const QString &height, const QString &maximized);

struct Placement
{
    QSize size;
    std::optional<QPoint> clientPos;   // empty: centred, as on a first start
    bool maximized = false;
};

// Where a remembered window goes on the screens there are now (their available areas, the window's own
// screen first): where it was, unless too little of its top edge would lie on any one screen for the
// operator to take hold of it; then centred on the first screen. Never larger than its screen, never
// smaller than the default size.
Placement placementFor(const WindowRecord &record, const QList<QRect> &screens);

} // namespace windowlayout
