/*
 * Turns the text of a database address into user, host, port, database and options, or into a
 * German and English message saying what is wrong with it. The parser cuts the text at its raw
 * delimiters first and percent-decodes each piece afterwards, so an escaped delimiter stays part
 * of its piece. The first problem found ends the parse, and no half-filled address comes out. Two
 * further methods go the other way, from the fields back to text: one spelling that identifies the
 * database, and the option string for the driver.
 */
#include "history/PostgresAddress.h"

#include <QStringDecoder>
#include <QUrl>

#include <cctype>
#include <optional>

namespace {

const QString kExpected = QStringLiteral(
    "Keine PostgreSQL-Adresse, erwartet: postgresql://Benutzer@Rechner[:Port]/Datenbank"
    " / Not a PostgreSQL address, expected: postgresql://user@host[:port]/database");

// Shared by the two places a password can stand in: before the "@" and as a parameter. It takes no
// argument, so the message cannot repeat any of the address.
QString passwordRefused()
{
    return QStringLiteral(
        "Die Datenbank-Adresse enthält ein Passwort; es gehört in den Passwortspeicher, nicht in die "
        "Einstellungsdatei / The database address holds a password; it belongs in the credential storage, "
        "not in the settings file");
}

// Compared case-sensitively, so "Require" is refused. The list is also printed in the message
// about a wrong sslmode.
const QStringList kSslModes = {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                               QStringLiteral("require"), QStringLiteral("verify-ca"),
                               QStringLiteral("verify-full")};

// The parameters besides sslmode that are passed on: the files of a TLS connection and two harmless
// ones. Anything else (a typo like "sslmod", or "host=" taking the connection elsewhere) is refused.
const QStringList kOptions = {QStringLiteral("sslrootcert"), QStringLiteral("sslcert"), QStringLiteral("sslkey"),
                              QStringLiteral("sslcrl"), QStringLiteral("connect_timeout"),
                              QStringLiteral("application_name")};

// Percent-decoded UTF-8, or nothing when an escape is broken, the bytes are no UTF-8 or a control
// character hides in it (libpq would cut the text at a NUL).
std::optional<QString> decoded(QStringView raw)
{
    // An escape stands for one byte, not one character: "%C3%A4" is two bytes that only together
    // make "ä". So the unescaping is done on UTF-8 bytes and the text is built afterwards.
    const QByteArray bytes = raw.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%')
            continue;
        // Both hex digits must lie inside the text: "%41" passes, "%4" at the end gives 2 >= 2 and
        // is refused. The cast to uchar is needed because isxdigit is undefined for negative
        // values, which bytes above 0x7f may be.
        if (i + 2 >= bytes.size() || !std::isxdigit(uchar(bytes[i + 1])) || !std::isxdigit(uchar(bytes[i + 2])))
            return std::nullopt;
    }
    const QByteArray plain = QByteArray::fromPercentEncoding(bytes);
    // Stateless makes a sequence that is cut off at the end an error; otherwise the decoder would
    // hold it back for a next call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to a QString, so with "auto" here hasError()
    // would be asked before anything was decoded.
    QString text = utf8(plain);
    if (utf8.hasError())
        return std::nullopt;
    // Looked for after decoding, since parse() sees only literal control characters and not an
    // escaped one such as "%0A".
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    return text;
}

QString badEncoding(const QString &german, const QString &english)
{
    return QStringLiteral("Ungültige Zeichen im %1 der Datenbank-Adresse / Invalid characters in the database address's %2")
        .arg(german, english);
}

// A value as libpq's "keyword=value" form reads it: in single quotes, backslash and quote escaped.
QString quoted(const QString &value)
{
    // Backslashes go first: in the other order the backslash put before each quote would itself be
    // doubled. "it's" becomes 'it\'s'.
    QString v = value;
    v.replace(u'\\', QStringLiteral("\\\\"));
    v.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + v + u'\'';
}

} // namespace

// The order of the checks matters: the query is cut off before the path, and the password check
// comes before the messages that quote the input. Every return but the last gives a message.
std::variant<PostgresAddress, QString> PostgresAddress::parse(const QString &text)
{
    const QString t = text.trimmed();
    // The pieces below are views into `t`, so it has to stay alive and unchanged until the end of
    // the function.
    QStringView rest(t);
    for (QLatin1String scheme : {QLatin1String("postgresql://"), QLatin1String("postgres://")}) {
        if (rest.startsWith(scheme, Qt::CaseInsensitive)) {
            rest = rest.mid(scheme.size());
            break;
        }
    }
    if (rest.size() == t.size())
        return kExpected;
    // Tests the raw text, so an escaped blank or "#" (%20, %23) gets through and is decoded with
    // its piece.
    for (QChar c : rest)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == u'#')
            return QStringLiteral("Ungültiges Zeichen in der Datenbank-Adresse (Leerzeichen als %20) / "
                                  "Invalid character in the database address (a blank as %20)");

    QStringView query;
    // Cut before the "/" is looked for: in "user@host?sslrootcert=/etc/ca.pem" the slash of the
    // value would otherwise be read as the start of the database name.
    if (const auto q = rest.indexOf(u'?'); q >= 0) {
        query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    // The first "/" ends the authority and later ones belong to the database name: "host/a/b"
    // names "a/b". A socket folder as host must therefore be written with %2F. Without a slash the
    // path is empty, which is refused below.
    const auto slash = rest.indexOf(u'/');
    const QStringView authority = slash >= 0 ? rest.left(slash) : rest;
    const QStringView path = slash >= 0 ? rest.mid(slash + 1) : QStringView();

    // The last "@" ends the user part: a password with an "@" in it is still seen as a password.
    const auto at = authority.lastIndexOf(u'@');
    const QStringView userInfo = at >= 0 ? authority.left(at) : QStringView();
    QStringView hostPort = at >= 0 ? authority.mid(at + 1) : authority;
    // Checked first, so that no later message ever quotes a part of the password.
    if (userInfo.contains(u':'))
        return passwordRefused();

    PostgresAddress a;
    if (userInfo.isEmpty())
        return QStringLiteral("Die Datenbank-Adresse nennt keinen Benutzer / The database address names no user");
    const auto user = decoded(userInfo);
    if (!user || user->isEmpty())
        return badEncoding(QStringLiteral("Benutzer"), QStringLiteral("user"));
    a.user = *user;

    if (hostPort.contains(u','))
        return QStringLiteral("Die Datenbank-Adresse nennt mehrere Rechner; einer wird unterstützt / "
                              "The database address names several hosts; one is supported");
    QStringView hostPart = hostPort;
    QStringView portPart;
    bool ipv6 = false;
    if (hostPort.startsWith(u'[')) {
        const auto close = hostPort.indexOf(u']');
        if (close < 0)
            return kExpected;
        // For "[::1]:5433" the bracket closes at index 4, so the host is the 3 characters "::1"
        // and `after` is ":5433". Only nothing or a port may follow the bracket.
        hostPart = hostPort.mid(1, close - 1);
        const QStringView after = hostPort.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return kExpected;
            portPart = after.mid(1);
            if (portPart.isEmpty())
                return QStringLiteral("Ungültiger Port in der Datenbank-Adresse / Invalid port in the database address");
        }
        ipv6 = true;
    } else if (const auto colon = hostPort.indexOf(u':'); colon >= 0) {
        // A second colon outside brackets leaves open where the host ends and the port begins, so
        // the address is refused instead of guessed at.
        if (hostPort.indexOf(u':', colon + 1) >= 0)
            return QStringLiteral("Eine IPv6-Adresse steht in eckigen Klammern: postgresql://Benutzer@[::1]/Datenbank"
                                  " / An IPv6 address stands in brackets: postgresql://user@[::1]/database");
        hostPart = hostPort.left(colon);
        portPart = hostPort.mid(colon + 1);
        if (portPart.isEmpty())
            return QStringLiteral("Ungültiger Port in der Datenbank-Adresse / Invalid port in the database address");
    }
    // Decoded only now that host and port are apart: "%2Frun%2Fpostgresql" becomes the folder
    // "/run/postgresql".
    const auto host = decoded(hostPart);
    if (!host)
        return badEncoding(QStringLiteral("Rechner"), QStringLiteral("host"));
    if (host->isEmpty())
        return QStringLiteral("Die Datenbank-Adresse nennt keinen Rechner / The database address names no host");
    // Brackets are for IPv6 addresses only, so "[dbhost]" is refused.
    if (ipv6 && !host->contains(u':'))
        return kExpected;
    a.host = *host;
    if (!portPart.isEmpty()) {
        // Five digits at most keep toInt() from overflowing, and the digit test keeps out signs. A
        // port that fails either becomes 0 and falls to the range check, as does 99999.
        bool digits = portPart.size() <= 5;
        for (QChar c : portPart)
            digits = digits && c >= u'0' && c <= u'9';
        const int port = digits ? portPart.toInt() : 0;
        if (port < 1 || port > 65535)
            return QStringLiteral("Ungültiger Port in der Datenbank-Adresse: %1 / Invalid port in the database address: %1")
                .arg(portPart.toString());
        a.port = uint16_t(port);
    }

    const auto database = decoded(path);
    if (!database)
        return badEncoding(QStringLiteral("Datenbanknamen"), QStringLiteral("database name"));
    if (database->isEmpty())
        return QStringLiteral("Die Datenbank-Adresse nennt keine Datenbank / The database address names no database");
    a.database = *database;

    // Holds decoded names, so a parameter is found to be repeated even if one of the two is
    // written with escapes.
    QStringList seen;
    for (const QStringView pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const auto eq = pair.indexOf(u'=');
        const auto key = decoded(eq >= 0 ? pair.left(eq) : pair);
        // Comes before the test for "=", so that "?password" alone also gets the password message,
        // in whatever case it is written.
        if (key && key->compare(QStringLiteral("password"), Qt::CaseInsensitive) == 0)
            return passwordRefused();
        if (!key || eq < 0)
            return QStringLiteral("Ungültiger Parameter in der Datenbank-Adresse / Invalid parameter in the database address");
        const auto value = decoded(pair.mid(eq + 1));
        if (!value)
            return badEncoding(QStringLiteral("Parameter ") + *key, QStringLiteral("parameter ") + *key);
        if (seen.contains(*key))
            return QStringLiteral("Parameter zweimal in der Datenbank-Adresse: %1 / Parameter given twice in the database address: %1")
                .arg(*key);
        seen << *key;
        // Kept in its own field and not in `options`, so connectOptions() writes it once. An empty
        // value is not in the list and is refused: an empty sslMode means the address gave none.
        if (*key == QLatin1String("sslmode")) {
            if (!kSslModes.contains(*value))
                return QStringLiteral("Ungültiger sslmode in der Datenbank-Adresse: %1 (%2) / Invalid sslmode in the database address: %1 (%2)")
                    .arg(*value, kSslModes.join(QStringLiteral(", ")));
            a.sslMode = *value;
            continue;
        }
        if (!kOptions.contains(*key))
            return QStringLiteral("Unbekannter Parameter in der Datenbank-Adresse: %1 / Unknown parameter in the database address: %1")
                .arg(*key);
        // The driver takes ";" between its options: a value cannot hold one.
        if (value->isEmpty() || value->contains(u';'))
            return QStringLiteral("Ungültiger Wert für %1 in der Datenbank-Adresse / Invalid value for %1 in the database address")
                .arg(*key);
        if (*key == QLatin1String("connect_timeout")) {
            bool ok = false;
            const int seconds = value->toInt(&ok);
            // toInt() accepts a sign, so "+5" needs its own test. 0 is let through.
            if (!ok || seconds < 0 || value->startsWith(u'+'))
                return QStringLiteral("Ungültiger Wert für %1 in der Datenbank-Adresse / Invalid value for %1 in the database address")
                    .arg(*key);
        }
        a.options.append({*key, *value});
    }
    return a;
}

QString PostgresAddress::key() const
{
    QString h;
    if (host.startsWith(u'/'))
        h = QString::fromLatin1(QUrl::toPercentEncoding(host));
    else if (host.contains(u':'))
        h = u'[' + host.toLower() + u']';
    else
        h = QString::fromLatin1(QUrl::toPercentEncoding(host.toLower()));
    // All four go in with one arg() call: the encoded parts may hold "%2F" or "%20", which a
    // chained call would take for its own place markers.
    return QStringLiteral("postgresql://%1@%2:%3/%4")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(user)), h, QString::number(port),
             QString::fromLatin1(QUrl::toPercentEncoding(database)));
}

// Gives for example sslmode='require';connect_timeout='5'. The names go in unquoted, which holds
// because parse() admits only those of its list. The quotes do not hide a ";" from the driver,
// hence parse() refuses it in values.
QString PostgresAddress::connectOptions() const
{
    QStringList parts;
    if (!sslMode.isEmpty())
        parts << QStringLiteral("sslmode=") + quoted(sslMode);
    for (const auto &[k, v] : options)
        parts << k + u'=' + quoted(v);
    return parts.join(u';');
}
