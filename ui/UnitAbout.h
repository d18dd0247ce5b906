#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The About box: created hidden once, shown without blocking the main window and
// hidden again by "Ok" or its title bar. Centred on the desktop of `owner`.
class TFormAbout : public QDialog {
    Q_OBJECT

public:
    explicit TFormAbout(QWidget* owner);

public slots:
    void Button1Click();

private:
    QLabel* Label1;
    QPushButton* Button1;
};
