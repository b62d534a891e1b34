#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/ProcessSetup.h"
#include "app/Style.h"
#include "settings/Workers.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

int main(int argc, char *argv[])
{
    processsetup::disableCoreDumps();
    processsetup::keepLargeBuffers();
    // A write to a connection the server has just dropped must be an error, not the end of the tool.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    // Queued, as the save-and-exit button's end: the handler that runs finishes first.
    processsetup::endOnSignals(&app, [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
    processsetup::returnIdleBuffers(&app);
    // Qt looks for plugins in the executable's folder too, and does so whenever it first needs one,
    // an error box's icon for instance. That folder holds the settings file: on a network share that
    // has stopped answering, the window would hang in that search. The tool's plugins are Qt's own.
    QCoreApplication::removeLibraryPath(QCoreApplication::applicationDirPath());
    initKorvaneResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    applyStyle(app, QStringLiteral("Carbon"));

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (const KError &error) {
        errorbox::showFallback(error);
        return 1;
    }
    QObject::connect(form.get(), &TForm1::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    form->show();
    const int rc = app.exec();
    form.reset();
    // A thread still waiting on a hung disk or a silent credential storage must not run into the
    // static destruction of the libraries it uses: the process ends here, as it would after it.
    if (!workers::joinAll(std::chrono::seconds(2))) {
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
