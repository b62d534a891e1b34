// The start-up reference: a minimal Qt program, none of the tool's code, that shows one empty window
// of the tool's size; timed from the launcher's exec to the first paint, then its idle memory.
//
//   KB_T0=$EPOCHREALTIME ref_startup

#include "BenchCommon.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (const qint64 t0 = bench::launchRealtimeNs())
        bench::result("step_app_ms", (bench::realtimeNs() - t0) / 1e6);
    QCommandLineParser parser;
    parser.addOptions({{"idle-ms", "wait before reading the idle memory", "MS", "1000"}});
    parser.process(app);
    QWidget window;
    window.setFixedSize(889, 588);
    bench::ShownProbe probe(&window, parser.value("idle-ms").toInt());
    window.show();
    return app.exec();
}
