// Start-up of the tool: the same steps as its main(), with the settings file and the credential
// lookup, timed from the launcher's exec to the window's first paint; then the idle memory.
//
//   KB_T0=$EPOCHREALTIME bench_startup --ini FILE --account NAME [--expect-password P]
//   bench_startup --store-password P --account NAME --ini FILE   (prepares the credential storage)

#include "BenchCommon.h"

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"
#include "settings/PasswordStore.h"
#include "settings/SafeFile.h"

#include <QApplication>
#include <QFile>
#include <QCommandLineParser>
#include <csignal>
#include <memory>

using namespace bench;

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"ini", "settings file", "FILE"},
                       {"account", "credential entry", "NAME"},
                       {"store-password", "store P and end", "P"},
                       {"expect-password", "the password the lookup must find", "P"},
                       {"idle-ms", "wait before reading the idle memory", "MS", "1000"}});
    parser.process(app);

    if (parser.isSet("store-password")) {
        TPasswordStore(parser.value("account"), QFile::decodeName(safefile::canonicalPath(QFile::encodeName(parser.value("ini")))))
            .store(parser.value("store-password"));
        return 0;
    }

    // Where the time goes, for the report: milliseconds since launch after each step.
    const qint64 t0 = launchRealtimeNs();
    auto step = [t0](const char *name) {
        if (t0 > 0)
            result(name, (realtimeNs() - t0) / 1e6);
    };
    step("step_app_ms");
    initKorvaneResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    applyStyle(app, QStringLiteral("Carbon"));
    step("step_style_ms");
    QStringList boxes;
    errorbox::setHook([&boxes](errorbox::Kind, const QString &, const QString &text) { boxes << text; });

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>(TForm1Options{parser.value("ini"), parser.value("account")});
    } catch (const KError &error) {
        note(QStringLiteral("start-up failed: ") + error.message());
        return 1;
    }
    step("step_form_ms");
    QObject::connect(form.get(), &TForm1::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    ShownProbe probe(form.get(), parser.value("idle-ms").toInt());
    probe.beforeQuit = [&] {
        // Proof that the settings and the password were really loaded.
        const bool ok = form->Server->text() == QStringLiteral("127.0.0.1")
                        && (!parser.isSet("expect-password") || form->Pass->text() == parser.value("expect-password"));
        result("loaded_ok", ok ? 1 : 0);
        if (!boxes.isEmpty())
            note(QStringLiteral("boxes: ") + boxes.join(QStringLiteral(" | ")));
    };
    form->show();
    step("step_show_ms");
    const int rc = app.exec();
    form.reset();
    return rc;
}
