#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <variant>

// Where a team keeps its shared history: the value of `[History] Database=`, an address in
// PostgreSQL's own URI form, postgresql://user@host[:port]/database[?sslmode=…&…]. No sockets: it
// reads the text, says what is wrong with it, and gives the pieces the database driver wants.
//
// The password never stands in the address (the settings file is plain text, often copied between
// admins): an address that carries one is refused, and the password is kept in the credential
// storage under the address's `key()`.
class PostgresAddress
{
public:
    QString user;
    QString host;            // a name, an IPv4 address, an IPv6 address without brackets, or a socket folder
    uint16_t port = 5432;
    QString database;
    QString sslMode;         // empty: PostgreSQL's own default
    // The other parameters the address gave (sslrootcert, sslcert, sslkey, sslcrl, connect_timeout,
    // application_name), in their order.
    QList<QPair<QString, QString>> options;

    // The address, or why it is none. An empty text is no address either: the caller reads that as
    // "the local history file".
    static std::variant<PostgresAddress, QString> parse(const QString &text);

    // The address without its parameters, in one spelling: the same database written twice alike
    // (postgres:// or postgresql://, the port left out or 5432) gives the same key, under which its
    // password is kept; also what the log and the history window show.
    QString key() const;
    // The parameters for the driver's connect options: libpq's "keyword=value" pairs, values quoted as
    // libpq reads them, joined by ";".
    QString connectOptions() const;
};
