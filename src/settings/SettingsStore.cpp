#include "settings/SettingsStore.h"

#include "settings/ItemList.h"

#include "settings/SettingsLocation.h"

#include "common/IntConv.h"
#include "common/KError.h"
#include "settings/FileLock.h"
#include "settings/SafeFile.h"
#include "settings/Workers.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <csignal>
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
    ~Writer()
    {
        if (identity >= 0)
            ::close(identity);
    }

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
            QByteArray target;
            quint64 taken;
            {
                std::unique_lock lock(mutex);
                if (!queued) {
                    running = false;
                    // The store's end did not wait for this write: its lock file goes now, here, so
                    // that a disk that stopped answering holds up this thread only.
                    std::unique_ptr<filelock::Held> left = std::move(lockLeft);
                    lock.unlock();
                    left.reset();
                    return;
                }
                bytes = std::move(*queued);
                queued.reset();
                taken = generation;
                target = path;
            }
            int kept = -1;
            const int error = safefile::replace(target, bytes, &kept);
            std::lock_guard lock(mutex);
            if (kept >= 0) {
                // The file's lock is on the new file now; the old one has no name any more.
                if (identity >= 0)
                    ::close(identity);
                identity = kept;
            }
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

    QByteArray path;   // changed only while no write runs
    std::mutex mutex;
    std::condition_variable doneOne;
    std::optional<QByteArray> queued;
    quint64 generation = 0;
    bool running = false;
    std::vector<std::shared_ptr<Request>> waiting;
    std::unique_ptr<filelock::Held> lockLeft;
    // The open, locked settings file: the lock on its identity, moved to each file written.
    int identity = -1;
};

namespace {

QString kindText(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("eine symbolische Verknüpfung / a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("eine Pipe / a pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("ein Gerät / a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("ein Socket / a socket");
    return QStringLiteral("keine gewöhnliche Datei / not a regular file");
}

QString tooLarge()
{
    return QStringLiteral("größer als %1 MiB, nicht gelesen / larger than %1 MiB, not read")
        .arg(TSettingsStore::kReadBound / (1024 * 1024));
}

} // namespace

QString settingsfile::contentProblem(const QByteArray &bytes, const TIniFile &parsed)
{
    QString text;
    switch (parsed.encoding()) {
    case TIniFile::Encoding::Utf16LE:
        text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
        break;
    case TIniFile::Encoding::Utf16BE: {
        QByteArray swapped = bytes.mid(2);
        for (qsizetype i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        text = QString::fromUtf16(reinterpret_cast<const char16_t *>(swapped.constData()), swapped.size() / 2);
        break;
    }
    default:
        // Control characters are the same bytes in every 8-bit form; the UTF-8 mark is no text.
        text = QString::fromLatin1(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
        break;
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // TAB, LF, VT, FF, CR and the old end-of-file mark are found in hand-written text files.
        if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0B && u != 0x0C && u != 0x0D && u != 0x1A)
            return QStringLiteral("keine Textdatei (Steuerzeichen U+%1) / not a text file (control character U+%1)")
                .arg(QStringLiteral("%1").arg(int(u), 4, 16, QLatin1Char('0')).toUpper());
    }
    if (parsed.sections().empty() && !text.trimmed().isEmpty())
        return QStringLiteral("kein Abschnitt in eckigen Klammern, keine Einstellungsdatei / "
                              "no section in square brackets, not a settings file");
    return {};
}

TSettingsStore::TSettingsStore(QString filePath)
    : m_path(std::move(filePath)), m_writer(std::make_shared<Writer>(QFile::encodeName(m_path)))
{
    const QByteArray native = QFile::encodeName(m_path);
    m_canonicalPath = QFile::decodeName(safefile::canonicalPath(native));
    const auto refuse = [this](const QString &reason) {
        m_readOnly = true;
        if (m_reason.isEmpty())
            m_reason = reason;
    };
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            throw openError(m_path, errno);
        takeLock();
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        // Read where it leads, as long as that is a file; never written through.
        refuse(kindText(st.st_mode));
        if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
    } else if (S_ISDIR(st.st_mode)) {
        throw openError(m_path, EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        refuse(kindText(st.st_mode));
        return;
    } else {
        takeLock();
        safefile::removeLeftovers(native);
        // The owner's write bit, not access(): root may write anything, yet a file marked read-only stays so.
        if (!(st.st_mode & S_IWUSR))
            m_readOnly = true;
    }

    // Non-blocking, so that a pipe put in the file's place meanwhile cannot hold up the start.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw openError(m_path, errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int err = errno;
        ::close(fd);
        throw openError(m_path, err);
    }
    if (!S_ISREG(opened.st_mode)) {
        // Put in the file's place between the look and the open.
        ::close(fd);
        if (S_ISDIR(opened.st_mode))
            throw openError(m_path, EISDIR);
        refuse(kindText(opened.st_mode));
        return;
    }
    if (m_lock) {
        // The name was free; the file itself may be open under another name (a hard link, a bind mount).
        if (filelock::lockOpenFile(fd) == 0) {
            m_lock.reset();
            heldByAnother();
        } else {
            m_writer->identity = ::dup(fd);   // this copy's while it runs, even where flock means nothing
        }
    }
    if (opened.st_size > kReadBound) {
        ::close(fd);
        refuse(tooLarge());
        return;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // A file that grows while it is read stops at the bound too.
            if (bytes.size() + n > kReadBound) {
                ::close(fd);
                refuse(tooLarge());
                return;
            }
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
    if (const QString problem = settingsfile::contentProblem(bytes, m_ini); !problem.isEmpty())
        refuse(problem);
}

void TSettingsStore::takeLock()
{
    filelock::Attempt attempt = filelock::Attempt::take(QFile::encodeName(m_canonicalPath + QStringLiteral(".lock")));
    if (attempt.verdict == filelock::Verdict::Held) {
        heldByAnother();
    } else if (attempt.verdict == filelock::Verdict::Doubt) {
        heldByAnother();
        m_lockInDoubt = true;
        const QString lockFile = m_canonicalPath + QStringLiteral(".lock");
        m_reason = QStringLiteral("Sperrdatei %1 unklar (%2): läuft keine andere Kopie mit dieser Datei, die Sperrdatei "
                                  "löschen und neu starten / lock file %1 in doubt (%2): if no other copy runs on this "
                                  "file, delete the lock file and start again")
                       .arg(lockFile, attempt.why);
    }
    // A folder where no lock can be made (read-only, or gone) takes none: no copy can write there either.
    m_lock = std::move(attempt.lock);
}

void TSettingsStore::heldByAnother()
{
    m_readOnly = true;
    m_heldElsewhere = true;
    m_reason = QStringLiteral("schon in einer anderen Kopie des Programms geöffnet / "
                              "already open in another copy of the tool");
}

TSettingsStore::~TSettingsStore()
{
    if (m_readOnly)
        return;
    try {
        const std::shared_ptr<Writer::Request> request = Writer::request(m_writer, m_ini.serialize());
        std::unique_lock lock(m_writer->mutex);
        if (!m_writer->doneOne.wait_for(lock, kWriteBound, [&] { return request->done; }) && m_writer->running)
            m_writer->lockLeft = std::move(m_lock);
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

QString TSettingsStore::moveFile(const QString &to, const std::function<QString()> &move)
{
    if (m_heldElsewhere)
        return m_path + QStringLiteral(": ") + m_reason;
    const QString canonicalTo = QFile::decodeName(safefile::canonicalPath(QFile::encodeName(to)));
    std::unique_ptr<filelock::Held> lock;
    if (m_lock) {
        // The new name is this copy's before the file has it, so that no other copy opens it between.
        filelock::Attempt attempt = filelock::Attempt::take(QFile::encodeName(canonicalTo + QStringLiteral(".lock")));
        if (!attempt.lock && attempt.verdict != filelock::Verdict::Take)
            return to + QStringLiteral(": schon in einer anderen Kopie des Programms geöffnet / "
                                       "already open in another copy of the tool");
        lock = std::move(attempt.lock);
    }
    std::lock_guard guard(m_writer->mutex);
    // A write under way would put the file back under its old name.
    if (m_writer->running)
        return QStringLiteral("Die Einstellungen werden gerade gespeichert, bitte gleich noch einmal / "
                              "The settings are being saved, please try again in a moment");
    if (QString problem = move(); !problem.isEmpty())
        return problem;
    m_writer->path = QFile::encodeName(to);
    m_path = to;
    m_canonicalPath = canonicalTo;
    if (lock)
        m_lock = std::move(lock);   // the old name's lock file goes
    return {};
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
    // Refused whole, before anything changes: an item split over two lines would read back as a
    // different item and a stray line, and a count that is no number cannot say which items to drop.
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (const QString why = itemlist::lineBreakProblem(lines[i]); !why.isEmpty())
            throw KError(QStringLiteral("[%1] %2%3: %4").arg(section, kItem, QString::number(i), why));
    const int32_t previous = countOf(readString(section, kCount));
    writeList(section, kItem, lines, previous);
    writeString(section, kCount, QString::number(lines.size()));
}
