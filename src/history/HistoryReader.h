#pragma once

#include "history/HistoryDb.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

// Reads the history on a thread of its own, so that a search in a large file never holds the window.
// Each question runs there against a read-only connection; its answer comes back on the window's
// thread, to this object, in the order asked.
class THistoryReader : public QObject
{
    Q_OBJECT
public:
    explicit THistoryReader(QString path, QObject *parent = nullptr);
    // Waits a little for a question under way; one on a disk that does not answer is left to end alone.
    ~THistoryReader() override;

    template<class R>
    void ask(std::function<R(const history::Db &)> work, std::function<void(R)> done,
             std::function<void(QString)> failed = {})
    {
        run([work, done, failed, self = this, gone = m_gone](const history::Db *db, const QString &error) {
            const auto answer = [self, gone](std::function<void()> onWindow) {
                if (!gone->load())
                    QMetaObject::invokeMethod(self, std::move(onWindow), Qt::QueuedConnection);
            };
            if (!db) {
                answer([failed, error] { if (failed) failed(error); });
                return;
            }
            try {
                auto result = std::make_shared<R>(work(*db));
                answer([done, result] { done(std::move(*result)); });
            } catch (const history::DbError &e) {
                const QString text = e.text;
                answer([failed, text] { if (failed) failed(text); });
            }
        });
    }

private:
    void run(std::function<void(const history::Db *, const QString &)> work);

    QString m_path;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr;
    std::shared_ptr<std::unique_ptr<history::Db>> m_db;
    std::shared_ptr<std::atomic<bool>> m_gone;
};
