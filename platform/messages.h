#pragma once

#include <QString>

#include <functional>

class QWidget;

// Titles the application and every message box.
inline constexpr char APPLICATION_TITLE[] = "Marvane";

enum class message_kind {
    plain,  // the program's own messages
    error,  // an exception that ended a handler, or a broken contract
};

struct message_box {
    message_kind kind;
    QString title;
    QString text;
};

// How a message reaches the user: a modal box by default. Tests install one that
// records the messages instead. Returns the presenter it replaces.
using message_presenter = std::function<void(QWidget* parent, const message_box& box)>;
message_presenter set_message_presenter(message_presenter presenter);

// A plain message box titled APPLICATION_TITLE.
void show_message(QWidget* parent, const QString& text);

// The application's exception display: an error box titled APPLICATION_TITLE.
void show_error(QWidget* parent, const QString& text);

// Routes the engine's assertion report to an error box before the program aborts.
void install_contract_reporter();

// What to do with a result that has not been saved.
enum class unsaved_answer { save, discard, cancel };

// How the question reaches the user: a modal box with Save, Discard and Cancel by default.
// Tests install one that answers instead. Returns the asker it replaces.
using unsaved_asker = std::function<unsaved_answer(QWidget* parent, const QString& text)>;
unsaved_asker set_unsaved_asker(unsaved_asker asker);

// Asks, titled APPLICATION_TITLE, what to do with unsaved work; `text` says what is at stake.
unsaved_answer ask_about_unsaved(QWidget* parent, const QString& text);
