#include "app/WindowLayout.h"

#include <algorithm>

namespace windowlayout {

QList<ControlPlace> controlPlaces(QSize clientSize)
{
    const int dx = std::max(0, clientSize.width() - kDefaultSize.width());
    const int dy = std::max(0, clientSize.height() - kDefaultSize.height());
    const int top = dy * 2 / 3;   // Output's share; UserChat gets the rest
    const int half = dx / 2;      // the left button of the command group's top row
    return {
        // Left column: the activity log grows, the job groups stay above the console line.
        {QStringLiteral("Info"), QRect(8, 51, 489, 211 + dy)},
        {QStringLiteral("GroupBox2"), QRect(8, 268 + dy, 489, 189)},
        {QStringLiteral("GroupBox3"), QRect(8, 463 + dy, 489, 70)},
        // Right column; over Output, where the connection stands and the button that ends it.
        {QStringLiteral("ConnState"), QRect(503, 3, 254 + dx, 18)},
        {QStringLiteral("Disconnect"), QRect(763 + dx, 0, 119, 23)},
        {QStringLiteral("Output"), QRect(503, 24, 378 + dx, 238 + top)},
        {QStringLiteral("GroupBox1"), QRect(503, 268 + top, 379 + dx, 117)},
        {QStringLiteral("CMD_dedis"), QRect(15, 24, 170 + half, 25)},
        {QStringLiteral("CMD_plys"), QRect(191 + half, 24, 170 + dx - half, 25)},
        {QStringLiteral("CMD_Restart"), QRect(15, 55, 346 + dx, 25)},
        {QStringLiteral("CMD_Saveandexit"), QRect(15, 86, 346 + dx, 25)},
        {QStringLiteral("UserChat"), QRect(503, 391 + top, 379 + dx, 114 + dy - top)},
        {QStringLiteral("Chat"), QRect(503, 512 + dy, 316 + dx, 21)},
        {QStringLiteral("CMD_say"), QRect(825 + dx, 511 + dy, 57, 23)},
        // The console line and the status bar, across the window.
        {QStringLiteral("Command"), QRect(8, 539 + dy, 783 + dx, 21)},
        {QStringLiteral("CMD_Command"), QRect(797 + dx, 538 + dy, 85, 23)},
        {QStringLiteral("Status"), QRect(0, 569 + dy, 889 + dx, 19)},
    };
}

namespace {

// A coordinate or size no screen could show is no record of a window.
constexpr int kLargest = 1'000'000;

std::optional<int> wholeNumber(const QString &text, int lowest)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok && value >= lowest && value <= kLargest ? std::optional<int>(value) : std::nullopt;
}

// How much of the window's top edge must lie on one screen: enough to grab its caption.
constexpr int kGripWidth = 64;
constexpr int kGripHeight = 16;

} // namespace

std::optional<WindowRecord> parseRecord(const QString &left, const QString &top, const QString &width,
                                        const QString &height, const QString &maximized)
{
    const auto x = wholeNumber(left, -kLargest), y = wholeNumber(top, -kLargest);
    const auto w = wholeNumber(width, 1), h = wholeNumber(height, 1);
    if (!x || !y || !w || !h)
        return std::nullopt;
    return WindowRecord{QRect(*x, *y, *w, *h), maximized.trimmed() == QStringLiteral("1")};
}

Placement placementFor(const WindowRecord &record, const QList<QRect> &screens)
{
    Placement p;
    p.maximized = record.maximized;
    // The screen that holds enough of the top edge; else the first, where the window is centred.
    const QRect edge(record.normal.topLeft(), QSize(record.normal.width(), kGripHeight));
    QRect home = screens.value(0);
    for (const QRect &screen : screens) {
        const QRect onScreen = edge.intersected(screen);
        if (onScreen.width() >= kGripWidth && onScreen.height() >= kGripHeight) {
            p.clientPos = record.normal.topLeft();
            home = screen;
            break;
        }
    }
    // No larger than that screen, unless the default size itself is.
    QSize size = record.normal.size();
    if (!home.isEmpty())
        size = size.boundedTo(home.size());
    p.size = size.expandedTo(kDefaultSize);
    return p;
}

} // namespace windowlayout
