#include "settings/SettingsStore.h"

#include "settings/SettingsLocation.h"

#include "common/IntConv.h"
#include "common/KError.h"
#include "settings/SafeFile.h"
#include "settings/Workers.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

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
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden");
    case EROFS:
        return QStringLiteral("Das Medium ist schreibgeschützt");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

KError openError(const QString &path, int err)
{
    return KError(QStringLiteral("Datei %1 kann nicht geöffnet werden. %2").arg(path, systemReason(err)), "EFOpenError");
}

KError notWritten(const QString &path, const QString &reason)
{
    return KError(QStringLiteral("Einstellungen nicht gespeichert / Settings not saved: %1: %2").arg(path, reason),
                  "EFCreateError");
}

} // namespace

// The disk's side of the store, shared with the thread that writes: one write at a time, each of the
// newest contents handed over, so that a disk that hangs holds up one thread and nothing piles up.
struct TSettingsStore::Writer
{
    struct Request
    {
        quint64 generation = 0;
        bool done = false;   // these contents, or newer ones, were written or failed
        int error = 0;
        workers::Flag doneFlag;
    };

    explicit Writer(QByteArray path) : path(std::move(path)) {}

    // Hands the contents over to the running thread, or to a new one. Throws std::system_error when
    // no thread can be made.
    static std::shared_ptr<Request> request(const std::shared_ptr<Writer> &self, QByteArray bytes)
    {
        auto request = std::make_shared<Request>();
        std::lock_guard lock(self->mutex);
        self->queued = std::move(bytes);
        request->generation = ++self->generation;
        self->waiting.push_back(request);
        if (!self->running) {
            try {
                workers::start([self] { self->run(); });
            } catch (...) {
                self->waiting.pop_back();
                self->queued.reset();
                throw;
            }
            self->running = true;
        }
        return request;
    }

    // On the thread: writes until nothing newer waits.
    void run()
    {
        for (;;) {
            QByteArray bytes;
            quint64 taken;
            {
                std::lock_guard lock(mutex);
                if (!queued) {
                    running = false;
                    return;
                }
                bytes = std::move(*queued);
                queued.reset();
                taken = generation;
            }
            const int error = safefile::replace(path, bytes);
            std::lock_guard lock(mutex);
            std::erase_if(waiting, [&](const std::shared_ptr<Request> &r) {
                if (r->generation > taken)
                    return false;
                r->done = true;
                r->error = error;
                r->doneFlag.raise();
                return true;
            });
            doneOne.notify_all();
        }
    }

    const QByteArray path;
    std::mutex mutex;
    std::condition_variable doneOne;
    std::optional<QByteArray> queued;
    quint64 generation = 0;
    bool running = false;
    std::vector<std::shared_ptr<Request>> waiting;
};

TSettingsStore::TSettingsStore(QString filePath)
    : m_path(std::move(filePath)), m_writer(std::make_shared<Writer>(QFile::encodeName(m_path)))
{
    const QByteArray native = QFile::encodeName(m_path);
    m_canonicalPath = QFile::decodeName(safefile::canonicalPath(native));
    safefile::removeLeftovers(native);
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
        const std::shared_ptr<Writer::Request> request = Writer::request(m_writer, m_ini.serialize());
        std::unique_lock lock(m_writer->mutex);
        m_writer->doneOne.wait_for(lock, kWriteBound, [&] { return request->done; });
    } catch (...) {
        // Ending the tool must not fail over its settings.
    }
}

void TSettingsStore::writeLater(QObject *context, std::function<void(std::optional<KError>)> written)
{
    if (m_readOnly)
        return;
    std::shared_ptr<Writer::Request> request;
    try {
        request = Writer::request(m_writer, m_ini.serialize());
    } catch (const std::system_error &e) {
        QTimer::singleShot(0, context, [error = notWritten(m_path, QString::fromLocal8Bit(e.what())),
                                        written = std::move(written)] { written(error); });
        return;
    }
    workers::settleLater(context, std::shared_ptr<const workers::Flag>(request, &request->doneFlag), kWriteBound,
                         [writer = m_writer, request, path = m_path, written = std::move(written)] {
                             std::optional<KError> error;
                             {
                                 std::lock_guard lock(writer->mutex);
                                 if (!request->done) {
                                     const QString seconds = QString::number(kWriteBound.count() / 1000.0);
                                     error = notWritten(path, QStringLiteral("keine Antwort innerhalb von %1 s / "
                                                                             "no answer within %1 s").arg(seconds));
                                 } else if (request->error) {
                                     error = notWritten(path, systemReason(request->error));
                                 }
                             }
                             written(std::move(error));
                         });
}

QString TSettingsStore::defaultFilePath()
{
    return settingslocation::forThisProcess().filePath;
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

namespace {
const QString kCount = QStringLiteral("Count");
const QString kItem = QStringLiteral("Item");

int32_t countOf(const QString &text)
{
    return text.isEmpty() ? 0 : strToInt(text);
}
} // namespace

std::optional<QStringList> TSettingsStore::readCountedList(const QString &section) const
{
    const std::optional<QString> count = value(section, kCount);
    if (!count)
        return std::nullopt;
    return readList(section, kItem, countOf(*count));
}

void TSettingsStore::writeCountedList(const QString &section, const QStringList &lines)
{
    const int32_t previous = countOf(readString(section, kCount));
    writeList(section, kItem, lines, previous);
    writeString(section, kCount, QString::number(lines.size()));
}
