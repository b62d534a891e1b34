#pragma once

// The real PostgreSQL server that scripts/with-postgres.sh starts for the test run (scripts/test.sh
// always does): its address and password come from the environment. Without it, a test that needs
// it skips, saying why.

#include "history/PostgresAddress.h"

#include <QString>
#include <QStringList>
#include <QTest>

namespace testpg {

bool available();
// The address in `variable` (KORVANE_TEST_PGURI: a role that owns its database).
PostgresAddress address(const char *variable = "KORVANE_TEST_PGURI");
QString password();
// A new, empty database of the test role's own, named after `tag`; its address. Empty when it could
// not be made, with the reason in `error`.
PostgresAddress freshDatabase(const QString &tag, QString *error);
// Runs pg_ctl on the test server ("stop", "-m", "fast" / "start"); whether it succeeded.
bool serverControl(const QStringList &arguments);

} // namespace testpg

#define KORVANE_NEED_POSTGRES()                                                                           \
    do {                                                                                                  \
        if (!testpg::available())                                                                         \
            QSKIP("no PostgreSQL server: KORVANE_TEST_PGURI is not set (scripts/test.sh sets it, or run " \
                  "ctest through scripts/with-postgres.sh)");                                            \
    } while (false)
