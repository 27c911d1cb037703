#include "Settings.h"

#include "controls/FixedDialog.h"
#include "controls/Handlers.h"
#include "controls/IntegerText.h"
#include "controls/LabelSize.h"
#include "controls/WindowFont.h"

TSettingForm* SettingForm = nullptr;

TSettingForm::TSettingForm(QWidget* parent) : QDialog(parent)
{
    // The layout sets the edit's text and the slider's position before the handlers are
    // connected, so creating the dialog runs neither of them.
    setupUi(this);
    setFont(TahomaFont());
    FitLabels();
    MakeFixedDialog(this);
    ClickOnEnter(OKBitBtn);

    ConnectHandler(OKBitBtn, &QPushButton::clicked, this, &TSettingForm::OKBitBtnClick);
    ConnectHandler(QualityEdit, &Edit::changed, this, &TSettingForm::QualityEditEnter);
    ConnectHandler(QualityEdit, &Edit::entered, this, &TSettingForm::QualityEditEnter);
    ConnectHandler(TrackBar1, &TrackBar::changed, this, &TSettingForm::TrackBar1Change);
}

void TSettingForm::FitLabels()
{
    // The labels size themselves to their texts. Where Tahoma is missing, the substitute font
    // can be wide enough to run the caption into the quality edit; a narrower cut of the same
    // font then keeps the row as designed.
    const int room = QualityEdit->x() - Label1->x() - 2;
    if (Label1->sizeHint().width() > room) {
        QFont narrow = Label1->font();
        narrow.setStretch(QFont::SemiCondensed);
        Label1->setFont(narrow);
    }
    for (QLabel* label : {Label1, Label2})
        SizeToText(label);
}

void TSettingForm::OKBitBtnClick()
{
    close();
}

void TSettingForm::QualityEditEnter()
{
    TrackBar1->setPosition(StrToInt(QualityEdit->text()));
}

void TSettingForm::TrackBar1Change()
{
    QualityEdit->setText(QString::number(TrackBar1->value()));
}
