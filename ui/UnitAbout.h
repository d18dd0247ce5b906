#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TMarvane;

// The About box: created hidden once, shown without blocking the main window and
// hidden again by "Ok" or its title bar.
class TFormAbout : public QDialog {
    Q_OBJECT

public:
    explicit TFormAbout(TMarvane& owner);

    QLabel* Label1;
    QPushButton* Button1;

public slots:
    void Button1Click();
};
