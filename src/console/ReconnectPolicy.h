#pragma once

#include <QStringView>

// When to connect again after the server or the network ended a connection: first after 5 s, then
// each wait doubled, at most 60 s, until a connection is open again. Three password prompts in a row
// with no other text between them mean the password is rejected: connecting again would only repeat
// that, so the policy gives up. The first line after an answered prompt is the server's verdict on it
// ("Wrong password", "Welcome") and does not break the row; a further line does.
class ReconnectPolicy
{
public:
    struct Delays
    {
        int firstMs = 5000;
        int maxMs = 60000;
    };

    void setDelays(const Delays &delays) { m_delays = delays; }

    // The wait before the next attempt; each call doubles the following one.
    int nextDelayMs();
    // A connection is open: the next loss starts again with the first wait.
    void connectionOpened() { m_nextMs = 0; }

    // The console asked for the password; true once that is the third time in a row.
    bool passwordPrompt();
    // A line from the server, as received.
    void line(QStringView line);

    bool gaveUp() const { return m_gaveUp; }
    // The operator connects by hand: everything starts over.
    void restart();

private:
    Delays m_delays;
    int m_nextMs = 0;
    int m_promptsInRow = 0;
    bool m_verdictDue = false;
    bool m_gaveUp = false;
};
