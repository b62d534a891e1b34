#include "app/ErrorBox.h"
#include "app/Servers.h"
#include "app/ServerWindow.h"
#include "common/ProcessSetup.h"
#include "app/StartOptions.h"
#include "app/Style.h"
#include "history/History.h"
#include "history/HistoryCli.h"
#include "history/TeamCli.h"
#include "history/TeamSource.h"
#include "settings/SettingsStore.h"
#include "settings/PasswordStore.h"
#include "settings/Workers.h"

#include <QApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
// Prints and tells main to end with `rc`, for the options that need no window; -1 means go on.
int answerWithoutWindow(const StartOptions &options, const char *program)
{
    switch (options.action) {
    case StartOptions::Action::Run:
        return -1;
    case StartOptions::Action::Help:
        std::fputs(StartOptions::usage(QString::fromLocal8Bit(program)).toLocal8Bit().constData(), stdout);
        return 0;
    case StartOptions::Action::Version:
        std::fputs(StartOptions::version().toLocal8Bit().constData(), stdout);
        return 0;
    case StartOptions::Action::ForgetPasswords:
        // Needs the session's credential storage, no display.
        try {
            TPasswordStore::forgetAll();
        } catch (const KError &error) {
            std::fprintf(stderr, "%s: %s\n", program, error.message().toLocal8Bit().constData());
            return 1;
        }
        std::fputs("Gespeicherte Konsolenpasswörter gelöscht / Stored console passwords deleted\n", stdout);
        return 0;
    case StartOptions::Action::HistoryExport:
    case StartOptions::Action::HistoryCopy:
    case StartOptions::Action::HistoryPassword:
        return -1;   // needs the toolkit's core, no display: main runs it
    case StartOptions::Action::Error:
        std::fprintf(stderr, "%s: %s\n%s", program, options.error.toLocal8Bit().constData(),
                     StartOptions::usage(QString::fromLocal8Bit(program)).toLocal8Bit().constData());
        return 2;
    }
    return -1;
}
} // namespace

int main(int argc, char *argv[])
{
    {
        // Before the application object: --help and --version answer where there is no display.
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        const StartOptions early = StartOptions::parse(args);
        if (const int rc = answerWithoutWindow(early, argv[0]); rc >= 0)
            return rc;
        if (early.action == StartOptions::Action::HistoryCopy || early.action == StartOptions::Action::HistoryPassword) {
            QCoreApplication core(argc, argv);
            const QString settings = early.settingsFile.isEmpty() ? TSettingsStore::defaultFilePath()
                                                                  : QFileInfo(early.settingsFile).absoluteFilePath();
            QString report, problem;
            const int rc = early.action == StartOptions::Action::HistoryCopy
                               ? history::copyCommand(THistory::pathBeside(settings), early.copyTo, &report, &problem)
                               : history::passwordCommand(early.passwordFor, &problem);
            std::fputs(report.toLocal8Bit().constData(), stdout);
            if (rc != 0)
                std::fprintf(stderr, "%s: %s\n", argv[0], problem.toLocal8Bit().constData());
            return rc;
        }
        if (early.action == StartOptions::Action::HistoryExport) {
            // For a cron job: the database driver, no display.
            QCoreApplication core(argc, argv);
            history::ExportRequest request;
            const QString settings = early.settingsFile.isEmpty() ? TSettingsStore::defaultFilePath()
                                                                  : QFileInfo(early.settingsFile).absoluteFilePath();
            request.historyPath = THistory::pathBeside(settings);
            // The team's database, when the settings name one, holds everyone's rows.
            if (const QString team = history::teamAddressIn(settings); !team.isEmpty())
                request.historyPath = team;
            request.file = early.exportFile;
            request.since = early.since;
            request.servers = early.server;
            request.player = early.player;
            QString problem;
            const int rc = history::exportHistory(request, &problem);
            if (rc != 0)
                std::fprintf(stderr, "%s: %s\n", argv[0], problem.toLocal8Bit().constData());
            return rc;
        }
    }
    processsetup::disableCoreDumps();
    processsetup::keepLargeBuffers();
    // A write to a connection the server has just dropped must be an error, not the end of the tool.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    // The toolkit has taken its own options; whatever is left must be ours.
    const StartOptions options = StartOptions::parse(QCoreApplication::arguments().mid(1), true);
    if (const int rc = answerWithoutWindow(options, argv[0]); rc >= 0)
        return rc;
    std::unique_ptr<TServers> servers;
    bool endSignalled = false;
    // Queued, as the save-and-exit button's end: the handler that runs finishes first. A signal ends
    // the run without the question closing the window may ask, in every state: a box open at start
    // (whose loop runs before the window's does) is closed, and none opens after it.
    processsetup::endOnSignals(&app, [&servers, &endSignalled] {
        endSignalled = true;
        if (servers)
            servers->endWithoutAsking();
        errorbox::endingNow();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    processsetup::returnIdleBuffers(&app);
    // Qt looks for plugins in the executable's folder too, and does so whenever it first needs one,
    // an error box's icon for instance. That folder holds the settings file: on a network share that
    // has stopped answering, the window would hang in that search. The tool's plugins are Qt's own.
    QCoreApplication::removeLibraryPath(QCoreApplication::applicationDirPath());
    initKorvaneResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    applyStyle(app, QStringLiteral("Carbon"));

    try {
        TServers::Options serverOptions;
        if (!options.settingsFile.isEmpty())
            serverOptions.firstIniPath = QFileInfo(options.settingsFile).absoluteFilePath();
        servers = std::make_unique<TServers>(serverOptions);
    } catch (const KError &error) {
        errorbox::showFallback(error);
        return 1;
    }
    QObject::connect(servers.get(), &TServers::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    servers->show();
    // Ended while the start's boxes were open: the window's loop is not entered at all.
    const int rc = endSignalled ? 0 : app.exec();
    servers.reset();
    // A thread still waiting on a hung disk or a silent credential storage must not run into the
    // static destruction of the libraries it uses: the process ends here, as it would after it.
    if (!workers::joinAll(std::chrono::seconds(2))) {
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
