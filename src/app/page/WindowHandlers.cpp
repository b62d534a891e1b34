// The window's size and place, and the memos' find fields and font entry.
#include "app/Main.h"

#include "widgets/PasswordBar.h"
#include "widgets/TFindBar.h"
#include "widgets/TMemoMenu.h"
#include "app/WindowLayout.h"
#include "settings/SettingsStore.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <cstdlib>

namespace {

const QString kConn = QStringLiteral("KorvaneConn");
const QString kFixedFont = QStringLiteral("FixedFont");
const QString kWindow = QStringLiteral("Window");
constexpr int kFrameShift = 8;

} // namespace

void TForm1::setUpMemoTools()
{
    for (TMemo *memo : {Output, UserChat, Info})
        new TFindBar(memo);
    m_memoMenu = new TMemoMenu({Output, UserChat}, {Output, UserChat, Info}, this);
    m_memoMenu->setFixedFont(ini->readString(kConn, kFixedFont) == QStringLiteral("1"));
    // Into the store at once, so that it is written with everything else when the run ends.
    connect(m_memoMenu, &TMemoMenu::fixedFontToggled, this, [this](bool on) {
        ini->writeString(kConn, kFixedFont, on ? QStringLiteral("1") : QStringLiteral("0"));
    });
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutControls();
}

void TForm1::layOutControls()
{
    for (const windowlayout::ControlPlace &place : windowlayout::controlPlaces(size()))
        if (QWidget *control = findChild<QWidget *>(place.name))
            control->setGeometry(place.rect);
    if (m_passwordBar)
        m_passwordBar->placeOver(Output->geometry());
    if (m_storeOffer)
        m_storeOffer->placeOver(Output->geometry());
}

void TForm1::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The first paint comes once the window is on the screen, placed by the window manager if any.
    if (!m_placedAt)
        m_placedAt = window()->geometry();
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A window manager may report the maximised size before the state, or the other way round: the
    // controls follow whatever size the window has once the change has settled.
    if (event->type() == QEvent::WindowStateChange)
        QTimer::singleShot(0, this, [this] { layOutControls(); });
}

QPoint TForm1::centredPos() const
{
    const QWidget *w = window();
    const QScreen *own = w->screen();
    if (!own)
        return w->pos();
    return own->availableGeometry().center() - QPoint(w->width() / 2, w->height() / 2);
}

void TForm1::placeWindow()
{
    const auto key = [this](const char *name) { return ini->readString(kWindow, QString::fromLatin1(name)); };
    const std::optional<windowlayout::WindowRecord> record =
        windowlayout::parseRecord(key("Left"), key("Top"), key("Width"), key("Height"), key("Maximized"));
    // With several servers the window is the host of the pages; with one, this page alone.
    QWidget *w = window();
    if (!record) {
        w->move(centredPos());
        return;
    }
    QList<QRect> screens;
    QScreen *own = w->screen();
    if (own)
        screens << own->availableGeometry();
    for (const QScreen *other : QGuiApplication::screens())
        if (other != own)
            screens << other->availableGeometry();
    const windowlayout::Placement placement = windowlayout::placementFor(*record, screens);
    w->resize(placement.size);
    if (placement.clientPos)
        w->setGeometry(QRect(*placement.clientPos, placement.size));
    else
        w->move(centredPos());
    if (placement.maximized)
        w->setWindowState(w->windowState() | Qt::WindowMaximized);
}

void TForm1::rememberWindow()
{
    if (!m_shown)
        return;
    const QWidget *w = window();
    const bool maximized = w->isMaximized();
    // Nothing to remember of a window that stands where a first start put it. Its inner area is
    // compared with the inner area it had when it was first shown: a window manager puts the frame
    // around it and may shift it by the frame meanwhile, so neither the frame's corner nor a centre
    // worked out before the frame was known says where the operator left it.
    const QRect placed = m_placedAt.value_or(w->geometry());
    const QPoint moved = w->geometry().topLeft() - placed.topLeft();
    if (!ini->value(kWindow, QStringLiteral("Width")) && !maximized && w->size() == placed.size()
        && std::abs(moved.x()) <= kFrameShift && std::abs(moved.y()) <= kFrameShift)
        return;
    QRect normal = w->geometry();
    if ((w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) && w->normalGeometry().isValid())
        normal = w->normalGeometry();
    ini->writeString(kWindow, QStringLiteral("Left"), QString::number(normal.x()));
    ini->writeString(kWindow, QStringLiteral("Top"), QString::number(normal.y()));
    ini->writeString(kWindow, QStringLiteral("Width"), QString::number(normal.width()));
    ini->writeString(kWindow, QStringLiteral("Height"), QString::number(normal.height()));
    ini->writeString(kWindow, QStringLiteral("Maximized"), maximized ? QStringLiteral("1") : QStringLiteral("0"));
}
