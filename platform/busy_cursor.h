#pragma once

#include <QApplication>
#include <QCursor>

// Shows the wait cursor over every window of the program for as long as it lives, so
// that a handler which holds the GUI thread looks busy and hands the cursor back
// however it ends. Nests: the cursor returns when the outermost one ends.
class busy_cursor {
public:
    busy_cursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~busy_cursor() { QApplication::restoreOverrideCursor(); }
    busy_cursor(const busy_cursor&) = delete;
    busy_cursor& operator=(const busy_cursor&) = delete;
};
