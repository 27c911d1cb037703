#include "Settings.h"

TSettingForm* SettingForm = nullptr;

TSettingForm::TSettingForm(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    setFixedSize(size());
}
