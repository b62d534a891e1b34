#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The locale's time separator, taken from its short time format (a colon in most locales).
QChar timeSeparator(const QLocale &locale = QLocale::system());

// "dd.mm.yyyy" + join + "hh:nn:ss", each ":" being the locale's time separator.
// The activity log joins with " - ", the AutoChat tick with ", ".
QString logStamp(const QDateTime &when, const QString &join, QChar separator = timeSeparator());
