#include "Settings.h"

#include "controls/DefaultErrorBox.h"
#include "controls/FixedDialog.h"
#include "controls/IntegerText.h"

TSettingForm* SettingForm = nullptr;

TSettingForm::TSettingForm(QWidget* parent) : QDialog(parent) {
    // The layout sets the edit's text and the slider's position before the handlers are
    // connected, so creating the dialog runs neither of them.
    setupUi(this);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    MakeFixedDialog(this);
    ClickOnEnter(OKBitBtn);

    ConnectHandler(OKBitBtn, &QPushButton::clicked, this, &TSettingForm::OKBitBtnClick);
    ConnectHandler(QualityEdit, &Edit::changed, this, &TSettingForm::QualityEditEnter);
    ConnectHandler(QualityEdit, &Edit::entered, this, &TSettingForm::QualityEditEnter);
    ConnectHandler(TrackBar1, &TrackBar::changed, this, &TSettingForm::TrackBar1Change);
}

void TSettingForm::OKBitBtnClick() {
    close();
}

void TSettingForm::QualityEditEnter() {
    TrackBar1->setPosition(StrToInt(QualityEdit->text()));
}

void TSettingForm::TrackBar1Change() {
    QualityEdit->setText(QString::number(TrackBar1->value()));
}
