#include "app/Main.h"

#include "app/ErrorBox.h"

#include "common/KError.h"
#include "settings/PasswordStore.h"
#include "settings/SettingsStore.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QTextDocument>
#include <QTextBlock>
#include <optional>
#include <utility>

namespace {

const QString kConn = QStringLiteral("KorvaneConn");
const QString kAutoChat = QStringLiteral("AutoChat");
const QString kPass = QStringLiteral("Pass");

} // namespace

void TForm1::FormShow()
{
    Server->setText(ini->readString(kConn, QStringLiteral("Server")));
    Port->setText(ini->readString(kConn, QStringLiteral("Port")));
    // `Pass` is filled when the credential lookup answers.
    loadCommandLine();

    TChat->clear();
    m_chatItems.loaded({});
    if (const std::optional<QStringList> items = ini->readCountedList(kAutoChat)) {
        QString text;
        for (const QString &item : *items) {
            text += TChatItems::shown(item);
            text += u'\n';
        }
        TChat->setPlainText(text);
        m_chatItems.loaded(*items);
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
        // What was stored goes to the file, even when a later step meets an error.
        const auto write = qScopeGuard([this] { writeSettingsFile(); });
        saveSettings(true);
        markFieldsSaved();
    });
}

bool TForm1::fieldsUnsaved() const
{
    for (const QLineEdit *field : {Server, Port, Pass, static_cast<QLineEdit *>(TChatInterval),
                                   static_cast<QLineEdit *>(RestartInterval)})
        if (field->isModified())
            return true;
    return TChat->document()->isModified();
}

void TForm1::markFieldsSaved()
{
    for (QLineEdit *field : {Server, Port, Pass, static_cast<QLineEdit *>(TChatInterval), static_cast<QLineEdit *>(RestartInterval)})
        field->setModified(false);
    TChat->document()->setModified(false);
}

void TForm1::saveFieldsNow()
{
    guarded(this, [this] {
        // The password only once the storage has answered: before, the field may not hold it yet.
        saveSettings(m_lookupAnswered);
        markFieldsSaved();
    });
}

void TForm1::writeSettingsFile()
{
    // The operator is there: a file that could not be written says so.
    ini->writeLater(this, [this](std::optional<KError> error) {
        if (error)
            guarded(this, [&] { throw *error; });
    });
}

void TForm1::saveSettings(bool withPassword)
{
    ini->writeString(kConn, QStringLiteral("Server"), Server->text());
    ini->writeString(kConn, QStringLiteral("Port"), Port->text());
    // The copy that holds the file owns its password entry too.
    if (withPassword && !ini->heldElsewhere())
        storePassword(Pass->text());
    saveIntervals();

    QStringList blocks;
    for (QTextBlock block = TChat->document()->begin(); block.isValid(); block = block.next())
        blocks << block.text();
    if (!blocks.isEmpty() && blocks.back().isEmpty())
        blocks.removeLast();   // the empty line after the last line break
    const QStringList lines = m_chatItems.toSave(blocks, TChat->lines());
    ini->writeCountedList(kAutoChat, lines);
}

void TForm1::storePassword(const QString &password)
{
    // One store at a time, so that the storage ends up with the newest password: a save clicked
    // meanwhile replaces whatever waits behind the running one.
    if (m_storeRunning) {
        m_storeNext = password;
        return;
    }
    m_storeRunning = true;
    Vault->storeLater(this, password, [this](std::optional<KError> error) {
        m_storeRunning = false;
        // Only a stored password may leave the file: when storing fails, the old key stays as it was
        // and the password stays in the field only.
        if (!error && ini->value(kConn, kPass)) {
            ini->removeKey(kConn, kPass);
            writeSettingsFile();
        }
        std::optional<QString> next = std::exchange(m_storeNext, std::nullopt);
        if (next)
            storePassword(*next);
        // A newer password on its way answers for the storage; its outcome is the one to show.
        else if (error)
            guarded(this, [&] { throw *error; });
    });
}
