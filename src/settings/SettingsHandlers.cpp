#include "app/Main.h"

#include "common/IntConv.h"
#include "common/KError.h"
#include "settings/PasswordStore.h"
#include "settings/SettingsStore.h"

#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace {

const QString kConn = QStringLiteral("KorvaneConn");
const QString kAutoChat = QStringLiteral("AutoChat");
const QString kCount = QStringLiteral("Count");
const QString kPass = QStringLiteral("Pass");

// A hand-edited count in the billions would otherwise fill the memo with empty lines until memory runs
// out; no AutoChat list comes near this.
constexpr int kMaxLoadedLines = 100000;

QString itemKey(qsizetype index)
{
    return QStringLiteral("Item") + QString::number(index);
}

// The index of a key named "Item" plus a decimal index without leading zeros.
std::optional<qint64> itemIndex(const QString &key)
{
    static const QRegularExpression pattern(QStringLiteral("^item(0|[1-9][0-9]{0,9})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(key);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

// An empty count means no lines.
int32_t countOf(const QString &text)
{
    return text.isEmpty() ? 0 : strToInt(text);
}

} // namespace

void TForm1::FormShow()
{
    Server->setText(ini->readString(kConn, QStringLiteral("Server")));
    Port->setText(ini->readString(kConn, QStringLiteral("Port")));

    // A storage that cannot be reached must not keep the rest from loading: the old key stands in,
    // and the error shows once everything else is in place.
    std::optional<KError> vaultError;
    std::optional<QString> password;
    try {
        password = Vault->load();
    } catch (const KError &e) {
        vaultError = e;
    }
    Pass->setText(password ? *password : ini->readString(kConn, kPass));

    TChat->clear();
    if (const std::optional<QString> count = ini->value(kAutoChat, kCount)) {
        const int32_t n = std::min(countOf(*count), kMaxLoadedLines);
        QString text;
        for (int32_t i = 0; i < n; ++i)
            text += ini->readString(kAutoChat, itemKey(i)) + u'\n';
        TChat->setPlainText(text);
    } else if (const std::optional<QString> legacy = ini->value(kConn, QStringLiteral("AutoChat"))) {
        TChat->setPlainText(QString(*legacy).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }

    if (vaultError)
        throw *vaultError;
}

void TForm1::BitBtn1Click()
{
    ini->writeString(kConn, QStringLiteral("Server"), Server->text());
    ini->writeString(kConn, QStringLiteral("Port"), Port->text());

    // When the storage fails the password stays in the field only: the old key is neither removed
    // nor written, and the rest is still saved.
    std::optional<KError> vaultError;
    try {
        Vault->store(Pass->text());
        ini->removeKey(kConn, kPass);
    } catch (const KError &e) {
        vaultError = e;
    }

    const int32_t previous = countOf(ini->readString(kAutoChat, kCount));
    const QStringList lines = TChat->lines();
    const qsizetype n = lines.size();
    for (qsizetype i = 0; i < n; ++i)
        ini->writeString(kAutoChat, itemKey(i), lines[i]);
    if (previous > n) {
        // By key rather than by index: a count in the billions costs nothing.
        ini->removeKeysIf(kAutoChat, [n, previous](const QString &key) {
            const std::optional<qint64> index = itemIndex(key);
            return index && *index >= n && *index < previous;
        });
    }
    ini->writeString(kAutoChat, kCount, QString::number(n));

    if (vaultError)
        throw *vaultError;
}
