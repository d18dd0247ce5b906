#pragma once

#include <QApplication>
#include <QCursor>

// Shows the busy cursor (an arrow with a spinner: the window still takes input) over every
// window of the program for as long as it lives, however the work it covers ends. Nests:
// the cursor returns when the outermost one ends.
class busy_cursor {
public:
    busy_cursor() { QApplication::setOverrideCursor(QCursor(Qt::BusyCursor)); }
    ~busy_cursor() { QApplication::restoreOverrideCursor(); }
    busy_cursor(const busy_cursor&) = delete;
    busy_cursor& operator=(const busy_cursor&) = delete;
};
