// Placeholder of the AboutBox window: its caption, its size and the fields other windows use.
#pragma once

#include <QDialog>

#include "ui_About.h"

class TAboutBox : public QDialog, public Ui::TAboutBox {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);
};

extern TAboutBox* AboutBox;
