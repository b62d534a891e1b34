// GLib's headers use "signals" as a name, which Qt defines as a keyword: they come first.
#include <libsecret/secret.h>

#include "settings/PasswordStore.h"

#include "common/KError.h"
#include "settings/Workers.h"

#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const SecretSchema *schema()
{
    static const SecretSchema s = [] {
        SecretSchema v{};
        // Not the name of the entry that every copy of the tool once shared: a store replaces any entry
        // whose attributes include its own, so an earlier version saving its shared entry would
        // otherwise take over one of these. That entry is never read either.
        v.name = "org.korvane.ServerTool.ConsolePassword";
        v.flags = SECRET_SCHEMA_NONE;
        v.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The settings file the entry belongs to: copies of the tool beside different files, one per
        // server, never share a password.
        v.attributes[1] = {"settings-file", SECRET_SCHEMA_ATTRIBUTE_STRING};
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
    bool cancelled = false;
};

// Takes the error over into the outcome.
void fail(Outcome &o, GError *error)
{
    o.ok = false;
    o.cause = error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("?");
    o.cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error)
        g_error_free(error);
}

// The session bus connection is one per process, and so is the outcome of setting it up: a call
// cancelled while it was being made fails every call waiting on it as "cancelled". Such a call is
// made again, on a fresh connection, until it is cancelled itself; so each call ends with its own
// outcome or its own bound, never with another's cancellation.
Outcome ownOutcome(GCancellable *cancellable, const std::function<Outcome()> &once)
{
    for (;;) {
        Outcome o = once();
        if (o.ok || !o.cancelled || g_cancellable_is_cancelled(cancellable))
            return o;
        // The failed connection goes once every call waiting on it has let go of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (g_cancellable_is_cancelled(cancellable))
            return o;
    }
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
    workers::Flag doneFlag;
    ~Call() { g_object_unref(cancellable); }
};

std::shared_ptr<Call> start(std::function<Outcome(GCancellable *)> work)
{
    try {
        auto call = std::make_shared<Call>();
        workers::start([call, work = std::move(work)] {
            // Behind the window's own thread for the processor: on a busy machine the call's setting
            // up (libraries, bus connection) must not hold up the window's first paint.
            ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 10);
            Outcome outcome = work(call->cancellable);
            std::lock_guard lock(call->mutex);
            call->outcome = std::move(outcome);
            call->done = true;
            call->cv.notify_all();
            call->doneFlag.raise();
        });
        return call;
    } catch (const std::system_error &e) {
        throw unavailable(QString::fromLocal8Bit(e.what()));
    }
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

using Finished = std::function<void(std::optional<KError> error, std::optional<QByteArray> secret)>;

// Starts `work` and answers once through `context`'s event loop, from the call or from the bound; even
// a call that cannot begin answers there, as every other one does. A call still under way when its
// context goes is cancelled and never answers.
void later(QObject *context, std::function<Outcome(GCancellable *)> work, std::chrono::milliseconds bound,
           Finished finished)
{
    std::shared_ptr<Call> call;
    try {
        call = start(std::move(work));
    } catch (const KError &e) {
        QTimer::singleShot(0, context, [e, finished = std::move(finished)] { finished(e, std::nullopt); });
        return;
    }
    workers::settleLater(
        context, std::shared_ptr<const workers::Flag>(call, &call->doneFlag), bound,
        [call, bound, finished = std::move(finished)] {
            std::optional<KError> error;
            std::optional<QByteArray> secret;
            {
                std::lock_guard lock(call->mutex);
                if (!call->done) {
                    g_cancellable_cancel(call->cancellable);
                    error = noAnswer(bound);
                } else if (!call->outcome.ok) {
                    error = unavailable(call->outcome.cause);
                } else {
                    secret = std::move(call->outcome.secret);
                }
            }
            finished(std::move(error), std::move(secret));
        },
        [call] { g_cancellable_cancel(call->cancellable); });
}

// Which entry: the account and the settings file, both always present.
struct Key
{
    QByteArray account;
    QByteArray settingsFile;
};

GHashTable *attributesFor(const Key &key)
{
    GHashTable *attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    // A null part matches any value: clearing then takes every entry that fits the rest.
    if (!key.account.isNull())
        g_hash_table_insert(attributes, const_cast<char *>("account"), g_strdup(key.account.constData()));
    if (!key.settingsFile.isNull())
        g_hash_table_insert(attributes, const_cast<char *>("settings-file"), g_strdup(key.settingsFile.constData()));
    return attributes;
}

std::function<Outcome(GCancellable *)> lookupWork(const Key &key)
{
    return [key](GCancellable *cancellable) {
        return ownOutcome(cancellable, [&] {
            Outcome o;
            GError *error = nullptr;
            GHashTable *attributes = attributesFor(key);
            SecretValue *value = secret_password_lookupv_binary_sync(schema(), attributes, cancellable, &error);
            g_hash_table_unref(attributes);
            if (error) {
                fail(o, error);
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
        });
    };
}

std::function<Outcome(GCancellable *)> storeWork(const Key &key, const QString &label, const QString &password)
{
    auto secret = std::make_shared<QByteArray>(password.toUtf8());
    return [key, label = label.toUtf8(), secret](GCancellable *cancellable) {
        Outcome o = ownOutcome(cancellable, [&] {
            Outcome o;
            GError *error = nullptr;
            GHashTable *attributes = attributesFor(key);
            SecretValue *value = secret_value_new(secret->constData(), secret->size(), "text/plain");
            o.ok = secret_password_storev_binary_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                      label.constData(), value, cancellable, &error);
            secret_value_unref(value);
            g_hash_table_unref(attributes);
            if (!o.ok)
                fail(o, error);
            return o;
        });
        secret->fill('\0');
        return o;
    };
}

std::function<Outcome(GCancellable *)> clearWork(const Key &key)
{
    return [key](GCancellable *cancellable) {
        return ownOutcome(cancellable, [&] {
            Outcome o;
            GError *error = nullptr;
            GHashTable *attributes = attributesFor(key);
            secret_password_clearv_sync(schema(), attributes, cancellable, &error);
            g_hash_table_unref(attributes);
            o.ok = !error;
            if (error)
                fail(o, error);
            return o;
        });
    };
}

} // namespace

TPasswordStore::TPasswordStore(QString account, QString settingsFile, std::chrono::milliseconds bound)
    : m_account(account.isEmpty() ? QStringLiteral("console") : std::move(account)),
      m_settingsFile(std::move(settingsFile)), m_bound(bound)
{
}

namespace {
Key keyOf(const QString &account, const QString &settingsFile)
{
    // Never null: an entry's key always names both.
    QByteArray a = account.toUtf8(), f = settingsFile.toUtf8();
    if (a.isNull())
        a = QByteArray("");
    if (f.isNull())
        f = QByteArray("");
    return {a, f};
}
} // namespace

TPasswordStore::~TPasswordStore() = default;

std::optional<QString> TPasswordStore::load()
{
    Outcome outcome = bounded(lookupWork(keyOf(m_account, m_settingsFile)), m_bound);
    if (!outcome.secret)
        return std::nullopt;
    QString password = QString::fromUtf8(*outcome.secret);
    outcome.secret->fill('\0');
    return password;
}

void TPasswordStore::loadLater(QObject *context, std::function<void(Answer)> answered)
{
    later(context, lookupWork(keyOf(m_account, m_settingsFile)), m_bound,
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
    bounded(storeWork(keyOf(m_account, m_settingsFile), label(), password), m_bound);
}

void TPasswordStore::storeLater(QObject *context, const QString &password,
                                std::function<void(std::optional<KError>)> stored)
{
    later(context, storeWork(keyOf(m_account, m_settingsFile), label(), password), m_bound,
          [stored = std::move(stored)](std::optional<KError> error, std::optional<QByteArray>) {
              stored(std::move(error));
          });
}

void TPasswordStore::clear()
{
    bounded(clearWork(keyOf(m_account, m_settingsFile)), m_bound);
}

void TPasswordStore::clearLater(QObject *context, std::function<void(std::optional<KError>)> cleared)
{
    later(context, clearWork(keyOf(m_account, m_settingsFile)), m_bound,
          [cleared = std::move(cleared)](std::optional<KError> error, std::optional<QByteArray>) {
              cleared(std::move(error));
          });
}

void TPasswordStore::forgetAll(const QString &account, std::chrono::milliseconds bound)
{
    Key key;
    if (!account.isEmpty())
        key.account = account.toUtf8();
    bounded(clearWork(key), bound);
}

QString TPasswordStore::label() const
{
    // What the operator sees in the keyring's own window: which copy of the tool the entry is for.
    return QStringLiteral("Korvane Server Tool: Konsolenpasswort / console password (%1)")
        .arg(m_settingsFile.isEmpty() ? m_account : m_settingsFile);
}
