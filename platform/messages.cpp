/*
 * Sends messages and the question about unsaved work through two replaceable functions, which
 * start out as modal boxes. Plain messages, errors and contract reports meet in one helper that
 * adds the title and calls the current presenter, so replacing that presenter redirects all three.
 * The question goes through its own function in the same way.
 */
#include "messages.h"

#include "contract.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace {

void show_box(QWidget* parent, const message_box& box)
{
    QMessageBox dialog(box.kind == message_kind::error ? QMessageBox::Critical : QMessageBox::NoIcon, box.title,
                       box.text, QMessageBox::Ok, parent);
    dialog.exec();
}

// The static is built on first use, so a replacement may be set before main() whatever the order
// of initialisation between files. Returning a reference lets the setter exchange the function in
// place.
message_presenter& presenter()
{
    static message_presenter current = show_box;
    return current;
}

void present(QWidget* parent, message_kind kind, const QString& text)
{
    presenter()(parent, message_box{kind, QString::fromUtf8(APPLICATION_TITLE), text});
}

unsaved_answer ask_in_box(QWidget* parent, const QString& text)
{
    QMessageBox dialog(QMessageBox::Warning, QString::fromUtf8(APPLICATION_TITLE), text,
                       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    dialog.setDefaultButton(QMessageBox::Save);
    switch (dialog.exec()) {
    case QMessageBox::Save:
        return unsaved_answer::save;
    case QMessageBox::Discard:
        return unsaved_answer::discard;
    // Escape and the window's close button count as Cancel, so dismissing the box neither saves
    // nor drops the work.
    default:
        return unsaved_answer::cancel;
    }
}

unsaved_asker& asker()
{
    static unsaved_asker current = ask_in_box;
    return current;
}

void report_contract(const char* message)
{
    // Without an application object there is no box to show; the report is on stderr anyway.
    if (qApp) present(nullptr, message_kind::error, QString::fromUtf8(message));
}

} // namespace

message_presenter set_message_presenter(message_presenter replacement)
{
    return std::exchange(presenter(), std::move(replacement));
}

void show_message(QWidget* parent, const QString& text)
{
    present(parent, message_kind::plain, text);
}

void show_error(QWidget* parent, const QString& text)
{
    present(parent, message_kind::error, text);
}

void install_contract_reporter()
{
    set_contract_reporter(report_contract);
}

unsaved_asker set_unsaved_asker(unsaved_asker replacement)
{
    return std::exchange(asker(), std::move(replacement));
}

unsaved_answer ask_about_unsaved(QWidget* parent, const QString& text)
{
    return asker()(parent, text);
}
