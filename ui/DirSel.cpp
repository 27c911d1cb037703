#include "DirSel.h"

TDirSelForm* DirSelForm = nullptr;

TDirSelForm::TDirSelForm(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    setFixedSize(size());
}
