#pragma once

#include "error_report.h"
#include "messages.h"

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// Runs one event handler. Qt lets no exception through its event loop, so whatever
// escapes the handler ends it here and is shown titled APPLICATION_TITLE, as the session's
// error report words it: the program's own messages in a plain box, errors in an error
// box. The program then goes on with the next event.
template <class Body> void guarded(QWidget* parent, Body&& body)
{
    try {
        std::forward<Body>(body)();
    }
    catch (...) {
        const error_report report = report_of(std::current_exception());
        const QString text = QString::fromUtf8(report.text.c_str());
        if (report.plain)
            show_message(parent, text);
        else
            show_error(parent, text);
    }
}
