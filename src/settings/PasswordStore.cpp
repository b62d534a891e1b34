// GLib's headers use "signals" as a name, which Qt defines as a keyword: they come first.
#include <libsecret/secret.h>

#include "settings/PasswordStore.h"

#include "common/KError.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const SecretSchema *schema()
{
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "org.korvane.ServerTool";
        v.flags = SECRET_SCHEMA_NONE;
        v.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

// Once cancelled, a call that is not back within this grace is given up and left to finish on its own.
constexpr std::chrono::milliseconds kGrace{1000};

struct Outcome
{
    bool ok = false;
    std::optional<QByteArray> secret;
    QString cause;
};

QString causeOf(GError *error)
{
    QString cause = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("?");
    if (error)
        g_error_free(error);
    return cause;
}

KError unavailable(const QString &cause)
{
    return KError(QStringLiteral("Passwortspeicher nicht erreichbar / Credential storage unavailable: %1").arg(cause),
                  "ESecretServiceError");
}

// libsecret's blocking calls wait as long as the service takes, which may be forever; each runs on a
// thread of its own, and the window waits for it only so long. The call iterates a main context of its
// own on that thread, so the window's event loop is never re-entered.
struct Call
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    Outcome outcome;
    GCancellable *cancellable = g_cancellable_new();
    // Readable once the call is done: lets an event loop learn of it without a Qt object being
    // touched from the call's thread.
    int doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Call()
    {
        g_object_unref(cancellable);
        if (doneFd >= 0)
            ::close(doneFd);
    }
};

std::shared_ptr<Call> start(std::function<Outcome(GCancellable *)> work)
{
    auto call = std::make_shared<Call>();
    if (call->doneFd < 0)
        throw unavailable(QString::fromLocal8Bit(std::strerror(errno)));
    try {
        std::thread([call, work = std::move(work)] {
            // Behind the window's own thread for the processor: on a busy machine the call's setting
            // up (libraries, bus connection) must not hold up the window's first paint.
            ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 10);
            Outcome outcome = work(call->cancellable);
            std::lock_guard lock(call->mutex);
            call->outcome = std::move(outcome);
            call->done = true;
            call->cv.notify_all();
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(call->doneFd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error &e) {
        throw unavailable(QString::fromLocal8Bit(e.what()));
    }
    return call;
}

KError noAnswer(std::chrono::milliseconds bound)
{
    const auto seconds = QString::number(bound.count() / 1000.0);
    return unavailable(QStringLiteral("keine Antwort innerhalb von %1 s / no answer within %1 s").arg(seconds));
}

Outcome bounded(std::function<Outcome(GCancellable *)> work, std::chrono::milliseconds bound)
{
    const std::shared_ptr<Call> call = start(std::move(work));
    std::unique_lock lock(call->mutex);
    if (call->cv.wait_for(lock, bound, [&] { return call->done; }) && call->outcome.ok)
        return std::move(call->outcome);
    if (call->done)
        throw unavailable(call->outcome.cause);
    g_cancellable_cancel(call->cancellable);
    call->cv.wait_for(lock, kGrace, [&] { return call->done; });
    throw noAnswer(bound);
}

// One call that the event loop waits for: answers once, from the call or from the bound's timer, and
// removes itself. A call still under way when its context goes is cancelled and never answers.
class PendingCall : public QObject
{
public:
    using Finished = std::function<void(std::optional<KError> error, std::optional<QByteArray> secret)>;

    PendingCall(QObject *context, std::shared_ptr<Call> call, std::chrono::milliseconds bound, Finished finished)
        : QObject(context), m_call(std::move(call)), m_bound(bound), m_finished(std::move(finished)),
          m_notifier(std::make_unique<QSocketNotifier>(m_call->doneFd, QSocketNotifier::Read))
    {
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &PendingCall::finish);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &PendingCall::finish);
        m_timer.start(bound);
    }
    ~PendingCall() override
    {
        if (m_finished)
            g_cancellable_cancel(m_call->cancellable);
    }

private:
    void finish()
    {
        m_notifier->setEnabled(false);
        m_timer.stop();
        std::optional<KError> error;
        std::optional<QByteArray> secret;
        {
            std::lock_guard lock(m_call->mutex);
            if (!m_call->done) {
                g_cancellable_cancel(m_call->cancellable);
                error = noAnswer(m_bound);
            } else if (!m_call->outcome.ok) {
                error = unavailable(m_call->outcome.cause);
            } else {
                secret = std::move(m_call->outcome.secret);
            }
        }
        // Gone before the callback runs: whatever it shows or waits for, this call cannot answer twice.
        const Finished finished = std::move(m_finished);
        m_finished = nullptr;
        deleteLater();
        finished(std::move(error), std::move(secret));
    }

    std::shared_ptr<Call> m_call;
    std::chrono::milliseconds m_bound;
    Finished m_finished;
    QTimer m_timer;
    // Declared last, so it is gone before the call (and with it the descriptor) may be.
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Starts `work` and answers through `context`'s event loop; even a call that cannot begin answers
// there, as every other one does.
void later(QObject *context, std::function<Outcome(GCancellable *)> work, std::chrono::milliseconds bound,
           PendingCall::Finished finished)
{
    std::shared_ptr<Call> call;
    try {
        call = start(std::move(work));
    } catch (const KError &e) {
        QTimer::singleShot(0, context, [e, finished = std::move(finished)] { finished(e, std::nullopt); });
        return;
    }
    new PendingCall(context, std::move(call), bound, std::move(finished));
}

GHashTable *attributesFor(const QByteArray &account)
{
    GHashTable *attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(attributes, const_cast<char *>("account"), g_strdup(account.constData()));
    return attributes;
}

std::function<Outcome(GCancellable *)> lookupWork(const QByteArray &account)
{
    return [account](GCancellable *cancellable) {
        Outcome o;
        GError *error = nullptr;
        GHashTable *attributes = attributesFor(account);
        SecretValue *value = secret_password_lookupv_binary_sync(schema(), attributes, cancellable, &error);
        g_hash_table_unref(attributes);
        if (error) {
            o.cause = causeOf(error);
            return o;
        }
        o.ok = true;
        if (value) {
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            o.secret = QByteArray(bytes, qsizetype(length));
            secret_value_unref(value);
        }
        return o;
    };
}

std::function<Outcome(GCancellable *)> storeWork(const QString &account, const QString &password)
{
    const QByteArray label = QStringLiteral("Korvane Server Tool: Konsolenpasswort / console password (%1)")
                                 .arg(account).toUtf8();
    auto secret = std::make_shared<QByteArray>(password.toUtf8());
    return [account = account.toUtf8(), label, secret](GCancellable *cancellable) {
        Outcome o;
        GError *error = nullptr;
        GHashTable *attributes = attributesFor(account);
        SecretValue *value = secret_value_new(secret->constData(), secret->size(), "text/plain");
        secret->fill('\0');
        o.ok = secret_password_storev_binary_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                  label.constData(), value, cancellable, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        if (!o.ok)
            o.cause = causeOf(error);
        return o;
    };
}

} // namespace

TPasswordStore::TPasswordStore(QString account, std::chrono::milliseconds bound)
    : m_account(account.isEmpty() ? QStringLiteral("console") : std::move(account)), m_bound(bound)
{
}

TPasswordStore::~TPasswordStore() = default;

std::optional<QString> TPasswordStore::load()
{
    Outcome outcome = bounded(lookupWork(m_account.toUtf8()), m_bound);
    if (!outcome.secret)
        return std::nullopt;
    QString password = QString::fromUtf8(*outcome.secret);
    outcome.secret->fill('\0');
    return password;
}

void TPasswordStore::loadLater(QObject *context, std::function<void(Answer)> answered)
{
    later(context, lookupWork(m_account.toUtf8()), m_bound,
          [answered = std::move(answered)](std::optional<KError> error, std::optional<QByteArray> secret) {
              Answer answer{std::nullopt, std::move(error)};
              if (secret) {
                  answer.password = QString::fromUtf8(*secret);
                  secret->fill('\0');
              }
              answered(std::move(answer));
          });
}

void TPasswordStore::store(const QString &password)
{
    bounded(storeWork(m_account, password), m_bound);
}

void TPasswordStore::storeLater(QObject *context, const QString &password,
                                std::function<void(std::optional<KError>)> stored)
{
    later(context, storeWork(m_account, password), m_bound,
          [stored = std::move(stored)](std::optional<KError> error, std::optional<QByteArray>) {
              stored(std::move(error));
          });
}

void TPasswordStore::clear()
{
    const QByteArray account = m_account.toUtf8();
    bounded(
        [account](GCancellable *cancellable) {
            Outcome o;
            GError *error = nullptr;
            GHashTable *attributes = attributesFor(account);
            secret_password_clearv_sync(schema(), attributes, cancellable, &error);
            g_hash_table_unref(attributes);
            o.ok = !error;
            if (error)
                o.cause = causeOf(error);
            return o;
        },
        m_bound);
}
