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

message_presenter& presenter()
{
    static message_presenter current = show_box;
    return current;
}

void present(QWidget* parent, message_kind kind, const QString& text)
{
    presenter()(parent, message_box{kind, QString::fromUtf8(APPLICATION_TITLE), text});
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
