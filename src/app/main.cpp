#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/Style.h"

#include <QApplication>
#include <csignal>
#include <memory>

int main(int argc, char *argv[])
{
    // A write to a connection the server has just dropped must be an error, not the end of the tool.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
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
    return rc;
}
