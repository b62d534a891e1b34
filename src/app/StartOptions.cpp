#include "app/StartOptions.h"

#ifndef KORVANE_VERSION
#define KORVANE_VERSION "0.1"
#endif

StartOptions StartOptions::parse(const QStringList &arguments, bool strict)
{
    StartOptions options;
    const auto fail = [](const QString &why) {
        StartOptions failed;
        failed.action = Action::Error;
        failed.error = why;
        return failed;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == u"--help" || arg == u"-h") {
            options.action = Action::Help;
            return options;
        }
        if (arg == u"--version" || arg == u"-v") {
            options.action = Action::Version;
            return options;
        }
        if (arg == u"--forget-passwords") {
            options.action = Action::ForgetPasswords;
            continue;
        }
        if (arg == u"--settings" || arg.startsWith(u"--settings=")) {
            QString file;
            if (arg == u"--settings") {
                if (i + 1 >= arguments.size())
                    return fail(QStringLiteral("--settings: Datei fehlt / file missing"));
                file = arguments[++i];
            } else {
                file = arg.mid(qsizetype(sizeof("--settings=") - 1));
            }
            if (file.isEmpty())
                return fail(QStringLiteral("--settings: Datei fehlt / file missing"));
            if (!options.settingsFile.isEmpty())
                return fail(QStringLiteral("--settings: nur einmal / only once"));
            options.settingsFile = file;
            continue;
        }
        if (arg == u"--")
            return arguments.size() > i + 1
                       ? fail(QStringLiteral("Unbekanntes Argument / Unknown argument: ") + arguments[i + 1])
                       : options;
        if (arg.startsWith(u"--") || (strict && arg.startsWith(u'-')))
            return fail(QStringLiteral("Unbekannte Option / Unknown option: ") + arg);
        if (strict)
            return fail(QStringLiteral("Unbekanntes Argument / Unknown argument: ") + arg);
    }
    return options;
}

QString StartOptions::usage(const QString &program)
{
    return QStringLiteral(
               "Usage: %1 [--settings FILE] [--forget-passwords]\n"
               "Korvane Server Tool: the admin console of a dedicated game server, over telnet.\n"
               "\n"
               "  --settings FILE  keep the settings in FILE (transcripts go to a logs folder beside it)\n"
               "  --forget-passwords  delete the console passwords this user stored with the tool\n"
               "                   (for every settings file) and exit\n"
               "  -h, --help       show this help and exit\n"
               "  -v, --version    show the version and exit\n"
               "\n"
               "Without --settings the settings file is KorvaneCon.ini beside the executable for a copy\n"
               "that keeps it there (a folder the user owns that holds a KorvaneCon.portable marker, or,\n"
               "for anyone but root, already holds the file), else\n"
               "$XDG_CONFIG_HOME/korvane-server-tool/KorvaneCon.ini (default ~/.config/...).\n")
        .arg(program);
}

QString StartOptions::version()
{
    return QStringLiteral("Korvane Server Tool " KORVANE_VERSION "\n");
}
