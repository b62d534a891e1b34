#pragma once

#include <QString>
#include <QStringView>

// Where one received line goes. Every test is made on the whole line, independently of the others.
struct RoutedLine
{
    bool setStatus = false;        // status bar := the whole line, untrimmed
    bool addChat = false;          // UserChat += trimmed
    bool addOutput = false;        // Output += trimmed
    QStringView trimmed;           // the line without characters of code 32 or lower at either end
};

// The text without its leading and trailing characters whose code is 32 or lower.
QStringView trimControl(QStringView text);

RoutedLine routeLine(QStringView line);
