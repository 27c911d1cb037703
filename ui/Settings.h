// Placeholder of the SettingForm window: its caption, its size and the fields other windows use.
#pragma once

#include <QDialog>

#include "ui_Settings.h"

class TSettingForm : public QDialog, public Ui::TSettingForm {
    Q_OBJECT

public:
    explicit TSettingForm(QWidget* parent = nullptr);
};

extern TSettingForm* SettingForm;
