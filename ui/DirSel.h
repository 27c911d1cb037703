// The directory chooser: a drive selector and a directory list, OK and Cancel.
//
// One instance serves both directory edits of the main window; it is only hidden between uses,
// so each opening starts where the previous one ended. The list's directory is the process's
// current directory when the dialog is created; every directory opened and every drive chosen
// becomes the process's current directory at once, whether the dialog then closes with OK or
// Cancel. OK writes the list's directory into the edit ForInput names; nothing else is written,
// and the dialog never reads either edit. Esc does nothing; Enter opens the highlighted row
// while the list has the focus and presses OK or Cancel while that button has it.
#pragma once

#include <QDialog>

#include "ui_DirSel.h"

class TDirSelForm : public QDialog, public Ui::TDirSelForm {
    Q_OBJECT

public:
    explicit TDirSelForm(QWidget* parent = nullptr);

    // Whether OK writes into DirForm's InDirEdit (true) or OutDirEdit (false).
    bool ForInput = false;

    void OKBitBtnClick();
    void CancelBitBtnClick();
};

extern TDirSelForm* DirSelForm;
