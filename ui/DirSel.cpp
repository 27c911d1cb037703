#include "DirSel.h"

#include "Unit1.h"
#include "controls/DefaultErrorBox.h"

#include <QFile>
#include <QKeyEvent>
#include <QPushButton>

TDirSelForm* DirSelForm = nullptr;

namespace {

// The chooser has no default and no cancel button. Esc, which a dialog takes as Cancel, is
// dropped; Enter, which reaches the dialog from a control that does not use it, presses the
// push button that has the focus and does nothing elsewhere.
class DialogKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape)
            return true;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            auto* dialog = static_cast<QWidget*>(watched);
            if (auto* button = qobject_cast<QPushButton*>(dialog->focusWidget()))
                button->click();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

TDirSelForm::TDirSelForm(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    // A fixed dialog frame: the caption bar carries the system menu and the close button only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(size());
    installEventFilter(new DialogKeys(this));

    DriveComboBox1->setDirList(DirectoryListBox1);

    ConnectHandler(OKBitBtn, &QPushButton::clicked, this, &TDirSelForm::OKBitBtnClick);
    ConnectHandler(CancelBitBtn, &QPushButton::clicked, this, &TDirSelForm::CancelBitBtnClick);
    // The dialog is centred at its first showing only; afterwards it reappears where it was
    // left, also when the user moved it there.
    connect(this, &QDialog::finished, this, [this] { setAttribute(Qt::WA_Moved); });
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
