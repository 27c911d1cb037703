// Placeholder of the DirSelForm window: its caption, its size and the fields other windows use.
#pragma once

#include <QDialog>

#include "ui_DirSel.h"

class TDirSelForm : public QDialog, public Ui::TDirSelForm {
    Q_OBJECT

public:
    explicit TDirSelForm(QWidget* parent = nullptr);

    // Whether OK writes into DirForm's InDirEdit (true) or OutDirEdit (false).
    bool ForInput = false;
};

extern TDirSelForm* DirSelForm;
