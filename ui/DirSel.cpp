#include "DirSel.h"

#include "Unit1.h"
#include "controls/DefaultErrorBox.h"
#include "controls/FixedDialog.h"
#include "controls/WindowFont.h"

#include <QFile>
#include <QPushButton>

TDirSelForm* DirSelForm = nullptr;

TDirSelForm::TDirSelForm(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    setFont(TahomaFont());
    // The chooser has no default and no cancel button: Esc does nothing, and Enter presses
    // OK or Cancel only while that button has the focus.
    MakeFixedDialog(this);
    ClickOnEnter(OKBitBtn);
    ClickOnEnter(CancelBitBtn);

    DriveComboBox1->setDirList(DirectoryListBox1);

    ConnectHandler(OKBitBtn, &QPushButton::clicked, this, &TDirSelForm::OKBitBtnClick);
    ConnectHandler(CancelBitBtn, &QPushButton::clicked, this, &TDirSelForm::CancelBitBtnClick);
}

void TDirSelForm::OKBitBtnClick() {
    const QString directory =
        QFile::decodeName(QByteArray::fromStdString(DirectoryListBox1->Directory()));
    (ForInput ? DirForm->InDirEdit : DirForm->OutDirEdit)->setText(directory);
    close();
}

void TDirSelForm::CancelBitBtnClick() {
    close();
}
