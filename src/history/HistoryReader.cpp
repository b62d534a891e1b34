/*
 * Runs questions to the history one after another on a worker thread. run() queues each onto
 * m_worker; the first one opens the connection that later ones share, and a failed open hands the
 * question a null store and the message.
 */
#include "history/HistoryReader.h"

#include "history/TeamSource.h"

#include <QPointer>
#include <QThread>

THistoryReader::THistoryReader(QString path, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_db(std::make_shared<std::unique_ptr<history::Db>>()),
      m_gone(std::make_shared<std::atomic<bool>>(false))
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("history-reader"));
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    m_thread->start(QThread::LowPriority);
}

THistoryReader::~THistoryReader()
{
    // Set first, so that questions still queued ahead of the clean-up below post no more answers
    // to this object.
    m_gone->store(true);
    QObject *worker = m_worker;
    QThread *thread = m_thread;
    auto db = m_db;
    // The connection ends on the thread that made it.
    QMetaObject::invokeMethod(worker, [worker, thread, db] {
        db->reset();
        delete worker;
        thread->quit();
    }, Qt::QueuedConnection);
    // Destroying a QThread that still runs aborts the program, so it is deleted only once it has
    // ended.
    if (thread->wait(2000))
        delete thread;
}

void THistoryReader::run(std::function<void(const history::Db *, const QString &)> work)
{
    const QString path = m_path;
    auto db = m_db;
    QMetaObject::invokeMethod(m_worker, [work = std::move(work), path, db] {
        QString error;
        if (!*db) {
            try {
                *db = history::openForReading(path);
            } catch (const history::DbError &e) {
                error = e.text;
            }
        }
        work(db->get(), error);
        // A damaged or vanished file is opened again for the next question.
        if (!error.isEmpty())
            db->reset();
    }, Qt::QueuedConnection);
}
