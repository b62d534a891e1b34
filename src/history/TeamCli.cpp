/*
 * Carries out two command-line jobs on the team's database: copying the local history into it and
 * storing its password. Both parse the address first and return 2 before touching the database,
 * the storage or standard input. Errors go back as text in `problem`.
 */
#include "history/TeamCli.h"

#include "common/KError.h"
#include "history/TeamConnection.h"
#include "history/TeamCopy.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace history {

namespace {
// Sets `problem` only when there is no address to return.
std::optional<PostgresAddress> addressOf(const QString &text, QString *problem)
{
    auto parsed = PostgresAddress::parse(text);
    if (auto *a = std::get_if<PostgresAddress>(&parsed))
        return std::move(*a);
    *problem = std::get<QString>(parsed);
    return std::nullopt;
}
} // namespace

int copyCommand(const QString &localPath, const QString &address, QString *report, QString *problem)
{
    const auto a = addressOf(address, problem);
    if (!a)
        return 2;
    qint64 rows = 0;
    const int rc = copyToTeam(localPath, *a, team::storedPassword(*a), problem, &rows);
    if (rc == 0)
        *report = QStringLiteral("%1 neue Zeilen in / new rows in %2\n").arg(rows).arg(a->key());
    return rc;
}

int passwordCommand(const QString &address, QString *problem)
{
    const auto a = addressOf(address, problem);
    if (!a)
        return 2;
    const bool terminal = ::isatty(STDIN_FILENO);
    termios before{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &before) == 0) {
        std::fprintf(stderr, "Passwort für / Password for %s: ", a->key().toLocal8Bit().constData());
        std::fflush(stderr);
        // Changes a copy, so that `before` can put the terminal back as it was.
        termios quiet = before;
        quiet.c_lflag &= tcflag_t(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QByteArray line;
    // `c` is an int so that EOF stays distinct from the byte 0xff. End of input ends the password
    // just as a newline does.
    for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';)
        line += char(c);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        std::fputc('\n', stderr);
    }
    if (line.endsWith('\r'))
        line.chop(1);
    try {
        team::storePassword(*a, QString::fromUtf8(line));
    } catch (const KError &error) {
        *problem = error.message();
        return 1;
    }
    return 0;
}

} // namespace history
