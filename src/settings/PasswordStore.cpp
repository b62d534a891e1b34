// GLib's headers use "signals" as a name, which Qt defines as a keyword: they come first.
#include <libsecret/secret.h>

#include "settings/PasswordStore.h"

#include "common/KError.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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
Outcome bounded(std::function<Outcome(GCancellable *)> work, std::chrono::milliseconds bound)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        Outcome outcome;
        GCancellable *cancellable = g_cancellable_new();
        ~Shared() { g_object_unref(cancellable); }
    };
    auto shared = std::make_shared<Shared>();
    try {
        std::thread([shared, work = std::move(work)] {
            Outcome outcome = work(shared->cancellable);
            std::lock_guard lock(shared->mutex);
            shared->outcome = std::move(outcome);
            shared->done = true;
            shared->cv.notify_all();
        }).detach();
    } catch (const std::system_error &e) {
        throw unavailable(QString::fromLocal8Bit(e.what()));
    }

    std::unique_lock lock(shared->mutex);
    if (shared->cv.wait_for(lock, bound, [&] { return shared->done; }) && shared->outcome.ok)
        return std::move(shared->outcome);
    if (shared->done)
        throw unavailable(shared->outcome.cause);
    g_cancellable_cancel(shared->cancellable);
    shared->cv.wait_for(lock, kGrace, [&] { return shared->done; });
    const auto seconds = QString::number(bound.count() / 1000.0);
    throw unavailable(QStringLiteral("keine Antwort innerhalb von %1 s / no answer within %1 s").arg(seconds));
}

GHashTable *attributesFor(const QByteArray &account)
{
    GHashTable *attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(attributes, const_cast<char *>("account"), g_strdup(account.constData()));
    return attributes;
}

} // namespace

TPasswordStore::TPasswordStore(QString account, std::chrono::milliseconds bound)
    : m_account(account.isEmpty() ? QStringLiteral("console") : std::move(account)), m_bound(bound)
{
}

TPasswordStore::~TPasswordStore() = default;

std::optional<QString> TPasswordStore::load()
{
    const QByteArray account = m_account.toUtf8();
    Outcome outcome = bounded(
        [account](GCancellable *cancellable) {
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
        },
        m_bound);
    if (!outcome.secret)
        return std::nullopt;
    QString password = QString::fromUtf8(*outcome.secret);
    outcome.secret->fill('\0');
    return password;
}

void TPasswordStore::store(const QString &password)
{
    const QByteArray account = m_account.toUtf8();
    const QByteArray label = QStringLiteral("Korvane Server Tool: Konsolenpasswort / console password (%1)")
                                 .arg(m_account).toUtf8();
    auto secret = std::make_shared<QByteArray>(password.toUtf8());
    bounded(
        [account, label, secret](GCancellable *cancellable) {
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
        },
        m_bound);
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
