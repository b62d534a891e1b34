// The window's size and place, and the memos' find fields and font entry.
#include "app/Main.h"

#include "app/TFindBar.h"
#include "app/TMemoMenu.h"
#include "app/WindowLayout.h"
#include "settings/SettingsStore.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <cstdlib>

namespace {

const QString kConn = QStringLiteral("KorvaneConn");
const QString kFixedFont = QStringLiteral("FixedFont");
const QString kWindow = QStringLiteral("Window");
// How many pixels off centre, in each direction, still count as centred.
constexpr int kFrameShift = 8;

} // namespace

void TForm1::setUpMemoTools()
{
    for (TMemo *memo : {Output, UserChat, Info})
        new TFindBar(memo);
    m_memoMenu = new TMemoMenu({Output, UserChat}, this);
    // Restored before the connection is made, so that reading the setting cannot write it back.
    m_memoMenu->setFixedFont(ini->readString(kConn, kFixedFont) == QStringLiteral("1"));
    // Into the store at once, so that it is written with everything else when the run ends.
    connect(m_memoMenu, &TMemoMenu::fixedFontToggled, this, [this](bool on) {
        ini->writeString(kConn, kFixedFont, on ? QStringLiteral("1") : QStringLiteral("0"));
    });
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The rectangles are relative to each control's parent, which suits setGeometry() for controls
    // inside a group as well. A name without a control is skipped.
    for (const windowlayout::ControlPlace &place : windowlayout::controlPlaces(event->size()))
        if (QWidget *control = findChild<QWidget *>(place.name))
            control->setGeometry(place.rect);
}

QPoint TForm1::centredPos() const
{
    const QScreen *own = screen();
    if (!own)
        return pos();
    // Uses the present size, so resize first. In an area of 1920 by 1080 at the origin the centre
    // is (959, 539); a window of 889 by 588 goes to (959 - 444, 539 - 294) = (515, 245).
    return own->availableGeometry().center() - QPoint(width() / 2, height() / 2);
}

void TForm1::placeWindow()
{
    const auto key = [this](const char *name) { return ini->readString(kWindow, QString::fromLatin1(name)); };
    const std::optional<windowlayout::WindowRecord> record =
        windowlayout::parseRecord(key("Left"), key("Top"), key("Width"), key("Height"), key("Maximized"));
    if (!record) {
        move(centredPos());
        return;
    }
    // The window's own screen must come first: placementFor() falls back on the first entry to
    // limit the size when the old place is no longer usable.
    QList<QRect> screens;
    QScreen *own = screen();
    if (own)
        screens << own->availableGeometry();
    for (const QScreen *other : QGuiApplication::screens())
        if (other != own)
            screens << other->availableGeometry();
    const windowlayout::Placement placement = windowlayout::placementFor(*record, screens);
    resize(placement.size);
    // setGeometry() places the client area, which is what rememberWindow() stores; move() would
    // place the frame, and the window would creep by the frame's width with each run.
    if (placement.clientPos)
        setGeometry(QRect(*placement.clientPos, placement.size));
    else
        move(centredPos());
    // Maximised last, so that the size and place set above are what the window returns to.
    if (placement.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TForm1::rememberWindow()
{
    // A window never shown has no place worth storing, and the earlier record stays.
    if (!m_shown)
        return;
    const bool maximized = isMaximized();
    // Nothing to remember of a window that stands as a first start places it; the platform may have
    // shifted it by its frame since.
    const QPoint fromCentre = pos() - centredPos();
    // Applies only while no width is stored. Once there is a record, a window put back to the
    // default is written too, or the old place would return.
    if (!ini->value(kWindow, QStringLiteral("Width")) && !maximized && size() == windowlayout::kDefaultSize
        && std::abs(fromCentre.x()) <= kFrameShift && std::abs(fromCentre.y()) <= kFrameShift)
        return;
    // While maximised, minimised or full screen, geometry() describes that state, so the normal
    // one is stored if Qt knows it.
    QRect normal = geometry();
    if ((windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) && normalGeometry().isValid())
        normal = normalGeometry();
    ini->writeString(kWindow, QStringLiteral("Left"), QString::number(normal.x()));
    ini->writeString(kWindow, QStringLiteral("Top"), QString::number(normal.y()));
    ini->writeString(kWindow, QStringLiteral("Width"), QString::number(normal.width()));
    ini->writeString(kWindow, QStringLiteral("Height"), QString::number(normal.height()));
    ini->writeString(kWindow, QStringLiteral("Maximized"), maximized ? QStringLiteral("1") : QStringLiteral("0"));
}
