#pragma once

#include <QString>

class QApplication;

// Makes the resources of the static library available to the executable and the tests.
void initKorvaneResources();

// Applies the named visual style, carried as a resource, to every window and control. When the
// executable does not carry it, the missing-style dialog is shown and the standard look stays.
bool applyStyle(QApplication &app, const QString &name);
