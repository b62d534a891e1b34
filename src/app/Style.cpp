/*
 * Gives the application its dark look from three layers: the Fusion style, a palette, and a style
 * sheet read from the resources. The resources have to be registered before a sheet is looked up
 * in them.
 */
#include "app/Style.h"
#include "app/ErrorBox.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStyleFactory>

void initKorvaneResources()
{
    // The linker may drop a static library's resource registration when nothing refers to it; this
    // call is that reference. The macro must stand outside any namespace.
    Q_INIT_RESOURCE(resources);
}

bool applyStyle(QApplication &app, const QString &name)
{
    // Resource paths are case-sensitive, so the name is lowered to match: "Dark" looks for
    // ":/styles/dark.qss".
    QFile sheet(QStringLiteral(":/styles/%1.qss").arg(name.toLower()));
    // Opened before the application is touched, so a failure leaves its look as it was.
    if (!sheet.open(QIODevice::ReadOnly)) {
        errorbox::showStyleMissing(name);
        return false;
    }

    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor face(0x2b, 0x2d, 0x30), base(0x1e, 0x1f, 0x22), text(0xdc, 0xdd, 0xde);
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, face);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3d, 0x41));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xb3));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    // The calls above set a role for every colour group, so the disabled greys must come after
    // them or be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
    app.setPalette(p);
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
}
