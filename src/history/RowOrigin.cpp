#include "history/RowOrigin.h"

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

QString newRowId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace history
