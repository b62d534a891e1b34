/*
 * Turns the command line into one StartOptions value and supplies the texts for --help and
 * --version. The parser walks the arguments once, left to right; help, version or the first
 * mistake ends the walk at once, so whichever comes first decides. Which options go together is
 * judged after the loop, since they may come in any order. Nothing is printed or carried out here:
 * the outcome is the returned action with its fields, or an error text in German and English.
 */
#include "app/StartOptions.h"

#include <utility>

#ifndef KORVANE_VERSION
// A build may define its own value; it has to be a quoted string literal, because version() joins
// it to its neighbours at compile time.
#define KORVANE_VERSION "0.1"
#endif

StartOptions StartOptions::parse(const QStringList &arguments, bool strict)
{
    StartOptions options;
    // Starts from a fresh value, so an error carries its text and none of the options read before
    // it.
    const auto fail = [](const QString &why) {
        StartOptions failed;
        failed.action = Action::Error;
        failed.error = why;
        return failed;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == u"--help" || arg == u"-h") {
            // Replaces an action set earlier: "--forget-passwords --help" yields Help. Arguments
            // after it are not looked at, not even for mistakes.
            options.action = Action::Help;
            return options;
        }
        if (arg == u"--version" || arg == u"-v") {
            options.action = Action::Version;
            return options;
        }
        if (arg == u"--forget-passwords") {
            // Reading goes on, so a later mistake still turns the whole command line into an
            // error.
            options.action = Action::ForgetPasswords;
            continue;
        }
        // The export's options, each with its value.
        bool taken = false;
        // Each name is paired with a pointer to the member it fills, so one body serves them all.
        for (auto [name, field] : {std::pair{QStringLiteral("--history-export"), &options.exportFile},
                                   std::pair{QStringLiteral("--since"), &options.since},
                                   std::pair{QStringLiteral("--server"), &options.server},
                                   std::pair{QStringLiteral("--player"), &options.player},
                                   std::pair{QStringLiteral("--history-copy-to"), &options.copyTo},
                                   std::pair{QStringLiteral("--history-password"), &options.passwordFor}}) {
            // Both spellings count, "--since 2026-12-01" and "--since=2026-12-01". The '=' is part
            // of the test, so "--sinceX" matches neither and ends up as an unknown option.
            if (arg != name && !arg.startsWith(name + u'='))
                continue;
            QString value;
            if (arg == name) {
                if (i + 1 >= arguments.size())
                    return fail(name + QStringLiteral(": Wert fehlt / value missing"));
                // Advances the outer loop's index too, so the value is not read again as an
                // argument of its own. It is taken whatever it looks like, which lets "-" through
                // as an export file.
                value = arguments[++i];
            } else {
                value = arg.mid(name.size() + 1);
            }
            if (value.isEmpty())
                return fail(name + QStringLiteral(": Wert fehlt / value missing"));
            // Empty values were refused just above, so a filled field can only mean that the
            // option was given before.
            if (!field->isEmpty())
                return fail(name + QStringLiteral(": nur einmal / only once"));
            *field = value;
            taken = true;
        }
        if (taken)
            continue;
        if (arg == u"--settings" || arg.startsWith(u"--settings=")) {
            QString file;
            if (arg == u"--settings") {
                if (i + 1 >= arguments.size())
                    return fail(QStringLiteral("--settings: Datei fehlt / file missing"));
                file = arguments[++i];
            } else {
                // sizeof counts the literal's closing null, hence the minus one: 12 - 1 = 11
                // characters are skipped, and "--settings=a.ini" leaves "a.ini".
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
        // An unknown "--" option is an error in both modes; a single dash, as in "-platform",
        // passes until strict is set.
        if (arg.startsWith(u"--") || (strict && arg.startsWith(u'-')))
            return fail(QStringLiteral("Unbekannte Option / Unknown option: ") + arg);
        // Without strict a bare word is passed over, since it may be the value of a toolkit
        // option, as "offscreen" is after "-platform".
        if (strict)
            return fail(QStringLiteral("Unbekanntes Argument / Unknown argument: ") + arg);
    }
    // Each filled field adds 1 and the sum is compared last: a copy address plus an export file
    // give 1 + 0 + 1 = 2, which is refused.
    if (!options.copyTo.isEmpty() + !options.passwordFor.isEmpty() + !options.exportFile.isEmpty() > 1)
        return fail(QStringLiteral("--history-export, --history-copy-to, --history-password: nur eines / only one"));
    // Only the default action is replaced, here and below, so --forget-passwords keeps its own
    // when combined with one of these.
    if (!options.copyTo.isEmpty() && options.action == Action::Run)
        options.action = Action::HistoryCopy;
    if (!options.passwordFor.isEmpty() && options.action == Action::Run)
        options.action = Action::HistoryPassword;
    // The filters depend on the export file being given, not on the action chosen: "--since
    // 2026-12-01" alone is refused.
    if (!options.exportFile.isEmpty() && options.action == Action::Run)
        options.action = Action::HistoryExport;
    else if (options.exportFile.isEmpty() && !(options.since + options.server + options.player).isEmpty())
        return fail(QStringLiteral("--since, --server, --player: nur mit / only with --history-export"));
    return options;
}

QString StartOptions::usage(const QString &program)
{
    // One arg() call fills every %1, so the program's name is passed once for all the usage lines.
    return QStringLiteral(
               "Usage: %1 [--settings FILE] [--forget-passwords]\n"
               "       %1 [--settings FILE] --history-export FILE.csv [--since DATE] [--server NAME] [--player X]\n"
               "       %1 [--settings FILE] --history-copy-to postgresql://USER@HOST[:PORT]/DATABASE\n"
               "       %1 --history-password postgresql://USER@HOST[:PORT]/DATABASE\n"
               "Korvane Server Tool: the admin console of a dedicated game server, over telnet.\n"
               "\n"
               "  --settings FILE  keep the settings in FILE (transcripts go to a logs folder beside it)\n"
               "  --forget-passwords  delete the console passwords this user stored with the tool\n"
               "                   (for every settings file) and exit\n"
               "  --history-export FILE.csv  write the history beside the settings file as CSV (\"-\": to\n"
               "                   standard output), newest first, and exit; needs no display\n"
               "  --since DATE     only from DATE on (2026-12-01 or 2026-12-01T18:00, local time)\n"
               "  --server NAME    only this server (several: comma-separated)\n"
               "  --player X       only this player, by a name they used or their id\n"
               "  --history-copy-to ADDRESS  copy the history beside the settings file into a team's\n"
               "                   PostgreSQL database (again: nothing doubled) and exit\n"
               "  --history-password ADDRESS  store the password of a team's database, read from standard\n"
               "                   input, in the credential storage and exit\n"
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
