// The About box: the product's name, its version and a copyright notice beside a picture, with
// an OK button, the default and only focusable control. Enter closes it, Escape does not.
#pragma once

#include <QDialog>

#include "ui_About.h"

class TAboutBox : public QDialog, public Ui::TAboutBox {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // Hides the box; the OK button has already set the modal result to OK.
    void OKButtonClick();
};

extern TAboutBox* AboutBox;
