#pragma once

#include <QString>

// Where one received chunk goes. Every test is made on the whole chunk, independently of the others.
struct RoutedChunk
{
    bool answerPassword = false;   // the chunk is exactly the password prompt
    bool setStatus = false;        // status bar := the whole chunk, untrimmed
    bool addChat = false;          // UserChat += trimmed
    bool addOutput = false;        // Output += trimmed
    QString trimmed;               // the chunk without characters of code 32 or lower at either end
};

// The chunk without its leading and trailing characters whose code is 32 or lower.
QString trimControl(const QString &text);

RoutedChunk routeChunk(const QString &chunk);
