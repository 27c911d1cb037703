#include "DirSel.h"

#include "Unit1.h"
#include "controls/FixedDialog.h"
#include "controls/Handlers.h"
#include "controls/WindowFont.h"

#include <QPushButton>

TDirSelForm* DirSelForm = nullptr;

TDirSelForm::TDirSelForm(QWidget* parent) : QDialog(parent)
{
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

void TDirSelForm::OKBitBtnClick()
{
    // The edit keeps the directory's bytes, which its text may not hold.
    (ForInput ? DirForm->InDirEdit : DirForm->OutDirEdit)->SetPath(DirectoryListBox1->Directory());
    close();
}

void TDirSelForm::CancelBitBtnClick()
{
    close();
}
