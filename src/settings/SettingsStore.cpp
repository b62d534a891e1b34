#include "settings/SettingsStore.h"

#include "common/KError.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The platform's messages are German; the common reasons get the wording an operator knows.
QString systemReason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return QStringLiteral("Zugriff verweigert");
    case EISDIR:
        return QStringLiteral("Ist ein Verzeichnis");
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        return QStringLiteral("Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

KError openError(const QString &path, int err)
{
    return KError(QStringLiteral("Datei %1 kann nicht geöffnet werden. %2").arg(path, systemReason(err)), "EFOpenError");
}

} // namespace

TSettingsStore::TSettingsStore(QString filePath) : m_path(std::move(filePath))
{
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        throw openError(m_path, errno);
    }
    // The owner's write bit, not access(): root may write anything, yet a file marked read-only stays so.
    m_readOnly = !(st.st_mode & S_IWUSR);

    // Non-blocking, so that a pipe in the file's place cannot hold up the start.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw openError(m_path, errno);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
        } else if (n == 0 || errno == EAGAIN) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            throw openError(m_path, err);
        }
    }
    ::close(fd);
    m_ini = TIniFile::parse(bytes);
}

TSettingsStore::~TSettingsStore()
{
    if (m_readOnly)
        return;
    try {
        // Written beside the old file and renamed over it: a failure anywhere leaves the old file whole.
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        const QByteArray bytes = m_ini.serialize();
        if (file.write(bytes) != bytes.size()) {
            file.cancelWriting();
            return;
        }
        file.commit();
    } catch (...) {
        // Ending the tool must not fail over its settings.
    }
}

QString TSettingsStore::defaultFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/KorvaneCon.ini");
}

std::optional<QString> TSettingsStore::value(const QString &section, const QString &key) const
{
    return m_ini.value(section, key);
}

QString TSettingsStore::readString(const QString &section, const QString &key, const QString &fallback) const
{
    return value(section, key).value_or(fallback);
}

void TSettingsStore::writeString(const QString &section, const QString &key, const QString &value)
{
    if (!m_readOnly)
        m_ini.setValue(section, key, value);
}

void TSettingsStore::removeKey(const QString &section, const QString &key)
{
    if (!m_readOnly)
        m_ini.removeKey(section, key);
}

void TSettingsStore::removeKeysIf(const QString &section, const std::function<bool(const QString &)> &predicate)
{
    if (!m_readOnly)
        m_ini.removeKeysIf(section, predicate);
}
