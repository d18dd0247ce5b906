/*
 * Builds a fixed-size dialog with a title and an Ok button, places it once on construction, and
 * merely hides it on Ok, so the same object can be shown again.
 */
#include "UnitAbout.h"

#include "form_font.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

TFormAbout::TFormAbout(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("About..."));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(form_font(11));
    setBackgroundRole(QPalette::Midlight);
    setAutoFillBackground(true);
    setFixedSize(392, 343);

    Label1 = new QLabel(QStringLiteral("Marvane 1.0"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(form_font(27, true));
    Label1->adjustSize();
    Label1->move(62, 24);
    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(309, 311, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &TFormAbout::Button1Click);

    // Without an owner's screen the primary one serves. The fixed size must be set by now: on a
    // 1920 by 1040 area at the origin, (959, 519) minus (195, 171) gives (764, 348).
    const QRect desktop = (owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    move(desktop.center() - rect().center());
}

void TFormAbout::Button1Click()
{
    hide();
}
