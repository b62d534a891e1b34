/*
 * Table-driven checks of text functions and of the PasswordEcho object, run without a connection
 * or a window. bareText strips escape sequences and control bytes, asksForPassword judges whether
 * the line so far waits for a password, and passwordEcho classes a line as the whole password, its
 * beginning or neither. PasswordEcho keeps state: answered() adds a sent password, filter() masks
 * a line by the passwords added, and reset() forgets them. So answered() has to come before
 * filter() or mayContinue() can match, and the tests build a new object per run so that rows do
 * not affect one another.
 */
#include "console/PasswordEcho.h"

#include <QTest>

// The rule that tells the echo of a password from other received text, and what is shown of a line
// it masks.

Q_DECLARE_METATYPE(EchoMatch)

class TestPasswordEcho : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, then its partner
    // runs once per row. A renamed slot loses its table.
    void bare_data();
    void bare();
    void asks_data();
    void asks();
    void rule_data();
    void rule();
    void shown_data();
    void shown();
    void resetForgets();
};

void TestPasswordEcho::bare_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("bare");
    // The trailing blank is kept: only sequences and control bytes go, not spaces.
    QTest::newRow("plain text stays") << "Password: " << "Password: ";
    QTest::newRow("colour reset after a prompt") << "Password: \x1b[0m" << "Password: ";
    QTest::newRow("CSI with parameters") << "\x1b[1;31mkor\x1b[0mvane" << "korvane";
    QTest::newRow("title string up to BEL") << "\x1b]0;title\akorvane" << "korvane";
    QTest::newRow("title string up to ESC backslash") << "\x1b]2;t\x1b\\korvane" << "korvane";
    QTest::newRow("charset selection") << "\x1b(Bkorvane" << "korvane";
    // The literals are split because a hex escape takes every hex digit that follows: "\x1b7"
    // would be one character, not ESC and a 7.
    QTest::newRow("two-character sequence") << "\x1b" "7korvane\x1b" "8" << "korvane";
    // A QStringLiteral keeps the text after the embedded NUL, where conversion from a plain char
    // pointer would stop. The backspace is dropped without being applied: the "o" before it stays.
    QTest::newRow("control bytes") << QStringLiteral(u"k\u0000o\br\rv\u007fa\u0085ne") << "korvane";
    QTest::newRow("a lone ESC at the end") << "korvane\x1b" << "korvane";
}

void TestPasswordEcho::bare()
{
    QFETCH(QString, text);
    QFETCH(QString, bare);
    QCOMPARE(bareText(text), bare);
}

void TestPasswordEcho::asks_data()
{
    QTest::addColumn<QString>("text");   // received, the line so far
    QTest::addColumn<bool>("asks");
    QTest::newRow("a login program") << "Password: " << true;
    QTest::newRow("the game console") << "Enter password:" << true;
    QTest::newRow("German") << "Kennwort: " << true;
    QTest::newRow("German, other word") << "Passwort:" << true;
    QTest::newRow("in capitals") << "PASSWORD:" << true;
    QTest::newRow("sudo") << "[sudo] password for admin: " << true;
    QTest::newRow("a blank before the colon") << "Password :" << true;
    QTest::newRow("a passphrase") << "Passphrase: " << true;
    QTest::newRow("for a key") << "Enter passphrase for key '/root/.ssh/id_ed25519': " << true;
    QTest::newRow("asked again") << "Password (again): " << true;
    QTest::newRow("a passcode") << "Passcode:" << true;
    QTest::newRow("coloured") << "\x1b[1mPassword:\x1b[0m " << true;
    QTest::newRow("after other lines") << "Welcome\r\nPassword: " << true;
    QTest::newRow("after a bare LF line end") << "Welcome\nPassword: " << true;
    // Here the backspace has to be applied: it removes the second "d" and leaves "Password: ".
    // Merely dropping it, as bareText does, would leave "Passwordd: ".
    QTest::newRow("a typo taken back") << "Passwordd\b: " << true;
    // A prompt is a line still open, so the same words with a line end behind them are no
    // question.
    QTest::newRow("its line ended") << "Password:\r\n" << false;
    QTest::newRow("text after the colon") << "Your password: is set" << false;
    QTest::newRow("no colon") << "Password" << false;
    QTest::newRow("a sentence") << "password changed." << false;
    QTest::newRow("another word") << "Username: " << false;
    QTest::newRow("a word that only ends like it") << "Wordpass: " << false;
}

// Which text the tool takes as a password prompt.
void TestPasswordEcho::asks()
{
    QFETCH(QString, text);
    QFETCH(bool, asks);
    QCOMPARE(asksForPassword(text), asks);
}

void TestPasswordEcho::rule_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("line");
    QTest::addColumn<EchoMatch>("match");
    using M = EchoMatch;
    QTest::newRow("the password alone") << "korvane" << "korvane" << M::Whole;
    QTest::newRow("in capitals") << "korvane" << "KORVANE" << M::Whole;
    QTest::newRow("a capital password echoed small") << "KorVane" << "korvane" << M::Whole;
    // A CR within the password is skipped here, while in "INFO: x\rkorvane" further down it ends a
    // row. Both readings have to be tried.
    QTest::newRow("a CR inside") << "korvane" << "kor\rvane" << M::Whole;
    QTest::newRow("a NUL inside") << "korvane" << QStringLiteral(u"kor\u0000vane") << M::Whole;
    // Dropping the backspace gives "korvane"; applying it would give "kovane" and miss the echo.
    // "Ech\bhoPw41" below needs the opposite: applied it gives "EchoPw41", dropped "EchhoPw41".
    QTest::newRow("a backspace inside") << "korvane" << "kor\bvane" << M::Whole;
    QTest::newRow("an escape sequence inside") << "korvane" << "kor\x1b[0mvane" << M::Whole;
    QTest::newRow("blanks inside and around") << "korvane" << " kor vane \r" << M::Whole;
    QTest::newRow("a password with a blank, echoed without") << "kor vane" << "korvane" << M::Whole;
    QTest::newRow("after the repeated prompt") << "korvane" << "Enter password: korvane" << M::Whole;
    QTest::newRow("after a German prompt") << "korvane" << "Kennwort:korvane" << M::Whole;
    QTest::newRow("after a shell sign") << "korvane" << "> korvane" << M::Whole;
    // Start means that the rest of the echo may still arrive.
    QTest::newRow("its beginning") << "korvane" << "kor" << M::Start;
    QTest::newRow("its beginning after a prompt") << "korvane" << "Password: korv" << M::Start;
    QTest::newRow("its beginning, bytes between") << "korvane" << "k\x1b[0mo\r" << M::Start;
    QTest::newRow("inside chat") << "korvane" << "example.invalid/korvane" << M::None;
    // A colon before the password is not enough: the text in front has to read as a prompt, or
    // ordinary chat would be masked.
    QTest::newRow("inside a chat line with a colon") << "korvane" << " CHAT: Bob: korvane" << M::None;
    QTest::newRow("more after it") << "korvane" << "korvanes" << M::None;
    QTest::newRow("the prompt alone") << "korvane" << "Password: " << M::None;
    // The line may be a beginning of the password, but not the other way round: "password" goes on
    // after "pass" and so is other text.
    QTest::newRow("a word that starts the same") << "pass" << "password" << M::None;
    QTest::newRow("blank line") << "korvane" << " \r" << M::None;
    // Blanks are ignored in the comparison, so this password has nothing left to compare and must
    // not match every blank line.
    QTest::newRow("a password of blanks matches nothing") << "  " << "  " << M::None;
    QTest::newRow("what a 7-bit console made of it, as that form") << "p?sswort" << "P?SSWORT" << M::Whole;
    // As a terminal shows it, whatever the line ends.
    QTest::newRow("a backspace the terminal applies") << "EchoPw41" << "Ech\bhoPw41" << M::Whole;
    QTest::newRow("a star taken back") << "Zq7secretPW" << "*\bZq7secretPW" << M::Whole;
    QTest::newRow("stars before it") << "korvane" << "********korvane" << M::Whole;
    // Stars in front of an echo are skipped, but by themselves they hold nothing of the password.
    QTest::newRow("stars alone") << "korvane" << "********" << M::None;
    QTest::newRow("after a bare CR line end") << "korvane" << "INFO: x\rkorvane" << M::Whole;
    QTest::newRow("before a bare LF line end") << "korvane" << "korvane\nWelcome" << M::Whole;
    QTest::newRow("LF CR line ends") << "korvane" << "korvane\n\rWelcome\n\r" << M::Whole;
    QTest::newRow("its beginning on the last row") << "korvane" << "Welcome\nkorv" << M::Start;
    QTest::newRow("after a sudo prompt") << "korvane" << "[sudo] password for admin: korvane" << M::Whole;
    QTest::newRow("in a row of chat") << "korvane" << "ok\nexample.invalid/korvane\n" << M::None;
}

void TestPasswordEcho::rule()
{
    QFETCH(QString, password);
    QFETCH(QString, line);
    QFETCH(EchoMatch, match);
    QCOMPARE(passwordEcho(line, password), match);
}

void TestPasswordEcho::shown_data()
{
    QTest::addColumn<QStringList>("passwords");   // sent on the connection
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("unfinished");        // the connection ended on it
    QTest::addColumn<QString>("shown");
    const QStringList kv{"korvane"};
    QTest::newRow("whole line") << kv << "korvane" << false << "********";
    QTest::newRow("blanks and CR around it stay") << kv << " korvane\r" << false << " ********\r";
    QTest::newRow("the prompt stays") << kv << "Enter password: korvane" << false << "Enter password: ********";
    QTest::newRow("right after a colon") << kv << "Password:korvane" << false << "Password:********";
    // The mask runs from the first to the last character of the echo and swallows the bytes
    // between. It has eight stars for this password of seven characters as for the one of eleven
    // below, so it does not give away the length.
    QTest::newRow("bytes inside") << kv << "K\x1b[1mOR\bvane" << false << "********";
    QTest::newRow("chat that holds it stays") << kv << "example.invalid/korvane" << false << "example.invalid/korvane";
    QTest::newRow("a beginning in a finished line stays") << kv << "kor" << false << "kor";
    // No more text can come, so a beginning is masked here, while the same "kor" in a finished
    // line stays readable.
    QTest::newRow("a beginning the connection ended on") << kv << "kor" << true << "********";
    QTest::newRow("the second password of the connection") << QStringList{"first", "second"} << "SECOND" << false
                                                           << "********";
    // The password is remembered with its "ä", yet the echo with "?" in that place has to match
    // too.
    QTest::newRow("a character the wire could not take") << QStringList{QStringLiteral(u"pässwort")} << "p?sswort"
                                                         << false << "********";
    QTest::newRow("as sent, from a console that took it whole")
        << QStringList{QStringLiteral(u"pässwort")} << QStringLiteral(u"PÄSSWORT") << false << "********";
    QTest::newRow("bare CR line ends: its row only") << kv << "Welcome\rkorvane\rBye" << false << "Welcome\r********\rBye";
    QTest::newRow("LF CR line ends") << kv << "korvane\n\rWelcome" << false << "********\n\rWelcome";
    QTest::newRow("backspaces inside") << QStringList{"EchoPw41"} << "Ech\bhoPw41" << false << "********";
    QTest::newRow("a star taken back") << QStringList{"Zq7secretPW"} << "*\bZq7secretPW" << false << "********";
    // The stars already there merge into the mask: eight are shown, not sixteen.
    QTest::newRow("stars before it") << kv << "Password: ********korvane" << false << "Password: ********";
    QTest::newRow("the beginning on the row the connection ended on") << kv << "Bye\nkor" << true << "Bye\n********";
}

void TestPasswordEcho::shown()
{
    QFETCH(QStringList, passwords);
    QFETCH(QString, line);
    QFETCH(bool, unfinished);
    QFETCH(QString, shown);
    PasswordEcho echo;
    for (const QString &p : passwords)
        echo.answered(p);
    // Handed to filter() as working space; the result is turned into a string of its own while
    // this and the line still exist.
    QString storage;
    bool masked = false;
    QCOMPARE(echo.filter(line, storage, unfinished, &masked).toString(), shown);
    // The flag has to be true exactly when the shown text differs from the received one.
    QCOMPARE(masked, shown != line);
}

void TestPasswordEcho::resetForgets()
{
    PasswordEcho echo;
    echo.answered(QStringLiteral("korvane"));
    QVERIFY(echo.mayContinue(u"korv"));
    // One character more, as in the next check, rules the echo out.
    QVERIFY(echo.mayContinue(u"korvane"));   // whole, its line end still to come
    QVERIFY(!echo.mayContinue(u"korvanes"));
    echo.reset();
    QVERIFY(!echo.active());
    QVERIFY(!echo.mayContinue(u"korv"));
    QString storage;
    // With the password forgotten, the same text passes unmasked.
    QCOMPARE(echo.filter(u"korvane", storage).toString(), QStringLiteral("korvane"));
}

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestPasswordEcho)
#include "tst_passwordecho.moc"
