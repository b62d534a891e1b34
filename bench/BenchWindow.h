#pragma once

// The tool's window as the benchmarks that measure it run it. Not for the reference programs: this
// includes the tool's code.

#include "BenchCommon.h"

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"

#include <QApplication>
#include <memory>

namespace bench {

// Resources and the "Carbon" style, as the tool starts; error boxes go into `boxes` (or nowhere)
// instead of on the screen.
inline void useToolLook(QApplication &app, QStringList *boxes = nullptr)
{
    initKorvaneResources();
    applyStyle(app, QStringLiteral("Carbon"));
    errorbox::setHook([boxes](errorbox::Kind, const QString &, const QString &text) {
        if (boxes)
            *boxes << text;
    });
}

// The tool's look, error boxes swallowed, settings in the scratch folder `dir`; the window is shown
// and painted once. Null when it never showed.
inline std::unique_ptr<TForm1> showToolWindow(QApplication &app, const QString &dir)
{
    useToolLook(app);
    auto form = std::make_unique<TForm1>(TForm1Options{dir + QStringLiteral("/KorvaneCon.ini"), QStringLiteral("bench")});
    form->show();
    if (!waitShown(*form))
        return nullptr;
    settle(200);
    return form;
}

} // namespace bench
