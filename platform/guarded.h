#pragma once

#include "messages.h"

#include <QString>

#include <exception>
#include <new>
#include <utility>

class QWidget;

// Runs one event handler. Qt lets no exception through its event loop, so whatever
// escapes the handler ends it here and is shown titled APPLICATION_TITLE; the
// program then goes on with the next event.
template <class Body> void guarded(QWidget* parent, Body&& body)
{
    try {
        std::forward<Body>(body)();
    }
    catch (const std::bad_alloc&) {
        show_error(parent, QStringLiteral("Not enough memory to complete the operation."));
    }
    catch (const std::exception& e) {
        show_error(parent, QString::fromUtf8(e.what()));
    }
    catch (...) {
        show_error(parent, QString());
    }
}
