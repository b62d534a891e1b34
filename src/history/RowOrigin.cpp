#include "history/RowOrigin.h"

#include <QDateTime>
#include <QSysInfo>
#include <QUuid>
#include <pwd.h>
#include <unistd.h>

namespace history {

QString osUserName()
{
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER", QString::number(::getuid()));
}

QString machineName()
{
    static const QString name = QSysInfo::machineHostName();
    return name;
}

QString newRowId(qint64 when)
{
    // The row's time first (the layout of UUID version 7): ids of rows of one time lie together in the
    // index, so pruning the oldest rows frees whole pages of it instead of thinning every page.
    QByteArray bytes = QUuid::createUuid().toRfc4122();
    const quint64 ms = quint64(when > 0 ? when : QDateTime::currentMSecsSinceEpoch());
    for (int i = 0; i < 6; ++i)
        bytes[i] = char((ms >> (8 * (5 - i))) & 0xff);
    bytes[6] = char((bytes[6] & 0x0f) | 0x70);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

} // namespace history
