#include "settings/SettingsStore.h"

#include "common/KError.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdlib>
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

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

// Written unbuffered beside the old file, synced, and renamed over it only when every step succeeded:
// any failure, a full disk above all, leaves the old file byte for byte and no temporary file behind.
void replaceFile(const QString &path, const QByteArray &bytes)
{
    QByteArray target = QFile::encodeName(path);
    // Through a link to the file it points to, as an editor saves.
    if (char *real = ::realpath(target.constData(), nullptr)) {
        target = real;
        ::free(real);
    }
    struct stat st {};
    mode_t mode;
    if (::stat(target.constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.constData(), target.constData()) != 0)
        ::unlink(temp.constData());
}

} // namespace

TSettingsStore::~TSettingsStore()
{
    if (m_readOnly)
        return;
    try {
        replaceFile(m_path, m_ini.serialize());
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

QStringList TSettingsStore::readList(const QString &section, const QString &prefix, qint64 count) const
{
    return m_ini.readList(section, prefix, count);
}

void TSettingsStore::writeList(const QString &section, const QString &prefix, const QStringList &lines,
                               qint64 previousCount)
{
    if (!m_readOnly)
        m_ini.writeList(section, prefix, lines, previousCount);
}
