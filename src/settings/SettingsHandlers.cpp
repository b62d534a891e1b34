#include "app/Main.h"

#include "app/ErrorBox.h"

#include "common/IntConv.h"
#include "common/KError.h"
#include "settings/PasswordStore.h"
#include "settings/SettingsStore.h"

#include <optional>

namespace {

const QString kConn = QStringLiteral("KorvaneConn");
const QString kAutoChat = QStringLiteral("AutoChat");
const QString kCount = QStringLiteral("Count");
const QString kItem = QStringLiteral("Item");
const QString kPass = QStringLiteral("Pass");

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
    // `Pass` is filled when the credential lookup answers.

    TChat->clear();
    if (const std::optional<QString> count = ini->value(kAutoChat, kCount)) {
        const QStringList items = ini->readList(kAutoChat, kItem, countOf(*count));
        QString text;
        for (const QString &item : items) {
            // A line or paragraph separator in a value stays inside its line, as in the other memos.
            text += TMemo::toDocumentText(item);
            text += u'\n';
        }
        TChat->setPlainText(text);
    } else if (const std::optional<QString> legacy = ini->value(kConn, QStringLiteral("AutoChat"))) {
        TChat->setPlainText(QString(*legacy).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
}

void TForm1::passwordAnswered(std::optional<QString> password, std::optional<KError> error)
{
    m_lookupAnswered = true;
    // The old key stands in when the storage has no entry or cannot be reached; a password typed
    // meanwhile stays.
    if (Pass->text().isEmpty())
        Pass->setText(password ? *password : ini->readString(kConn, kPass));
    if (error) {
        if (m_shown)
            errorbox::showError(this, error->message());
        else
            m_lookupError = std::move(error);
    }
    std::vector<std::function<void()>> actions;
    actions.swap(m_afterLookup);
    for (std::function<void()> &action : actions)
        guarded(this, action);
}

void TForm1::afterPasswordLookup(std::function<void()> action)
{
    if (m_lookupAnswered)
        guarded(this, action);
    else
        m_afterLookup.push_back(std::move(action));
}

void TForm1::BitBtn1Click()
{
    // Saving the field before the lookup has filled it would overwrite the stored password.
    m_saveWaiting = !m_lookupAnswered;
    afterPasswordLookup([this] {
        m_saveWaiting = false;
        saveSettings(true);
    });
}

void TForm1::saveSettings(bool withPassword)
{
    ini->writeString(kConn, QStringLiteral("Server"), Server->text());
    ini->writeString(kConn, QStringLiteral("Port"), Port->text());

    // When the storage fails the password stays in the field only: the old key is neither removed
    // nor written, and the rest is still saved.
    std::optional<KError> vaultError;
    try {
        if (withPassword) {
            Vault->store(Pass->text());
            ini->removeKey(kConn, kPass);
        }
    } catch (const KError &e) {
        vaultError = e;
    }

    const int32_t previous = countOf(ini->readString(kAutoChat, kCount));
    const QStringList lines = TChat->lines();
    ini->writeList(kAutoChat, kItem, lines, previous);
    ini->writeString(kAutoChat, kCount, QString::number(lines.size()));

    if (vaultError)
        throw *vaultError;
}
