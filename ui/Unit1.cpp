#include "Unit1.h"

#include "About.h"
#include "DirSel.h"
#include "Settings.h"
#include "controls/DefaultErrorBox.h"

TDirForm* DirForm = nullptr;

TDirForm::TDirForm(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    setFixedSize(size());

    ConnectHandler(NextBitBtn, &QPushButton::clicked, this, &TDirForm::NextBitBtnClick);
    ConnectHandler(ExitBitBtn, &QPushButton::clicked, this, &TDirForm::ExitBitBtnClick);
    ConnectHandler(AboutBitBtn, &QPushButton::clicked, this, &TDirForm::AboutBitBtnClick);
    ConnectHandler(InSpeedButton, &QToolButton::clicked, this, &TDirForm::InSpeedButtonClick);
    ConnectHandler(OutSpeedButton, &QToolButton::clicked, this, &TDirForm::OutSpeedButtonClick);
    ConnectHandler(SettingsBitBtn, &QPushButton::clicked, this, &TDirForm::SettingsBitBtnClick);
}

void TDirForm::done() {}

void TDirForm::Progress() {}

void TDirForm::JobFailed(const JobFailure&) {}

void TDirForm::NextBitBtnClick() {}

void TDirForm::ExitBitBtnClick() {
    close();
}

void TDirForm::AboutBitBtnClick() {
    AboutBox->exec();
}

void TDirForm::InSpeedButtonClick() {
    DirSelForm->ForInput = true;
    DirSelForm->exec();
}

void TDirForm::OutSpeedButtonClick() {
    DirSelForm->ForInput = false;
    DirSelForm->exec();
}

void TDirForm::SettingsBitBtnClick() {
    SettingForm->exec();
}
