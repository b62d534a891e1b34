#pragma once

#include <QString>
#include <QStringList>

// The few command-line options, read before anything needs a display: --help and --version answer
// on a terminal of a machine without one.
struct StartOptions
{
    // ForgetPasswords: delete this user's stored console passwords of the tool, then end.
    // HistoryExport: write the history (or what the filters leave of it) as CSV, then end.
    // HistoryCopy: copy the local history into a team's database, then end. HistoryPassword: store the
    // password of a team's database, read from standard input, then end.
    enum class Action { Run, Help, Version, ForgetPasswords, HistoryExport, HistoryCopy, HistoryPassword, Error };

    Action action = Action::Run;
    QString settingsFile;   // --settings FILE; empty: where the tool keeps it by itself
    QString error;          // for Action::Error, what was wrong
    QString exportFile;     // --history-export FILE ("-": standard output)
    QString since;          // --since DATE, as given
    QString server;         // --server NAME
    QString player;         // --player NAME-OR-ID
    QString copyTo;         // --history-copy-to ADDRESS
    QString passwordFor;    // --history-password ADDRESS

    // `arguments` without the program's name. Before the toolkit has taken its own options
    // ("-platform …", "-style …"), only "--…" and "-h"/"-v" are looked at; `strict`, once it has, any
    // other argument left is an error.
    static StartOptions parse(const QStringList &arguments, bool strict = false);
    // What --help prints.
    static QString usage(const QString &program);
    // What --version prints.
    static QString version();
};
