#include "controls/FixedDialog.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

namespace {

bool IsKey(QEvent* event, std::initializer_list<int> keys)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    for (int k : keys)
        if (key == k)
            return true;
    return false;
}

class FixedDialogFilter : public QObject {
public:
    explicit FixedDialogFilter(QDialog* dialog) : QObject(dialog), dialog_(dialog) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != dialog_)
            return false;
        if (event->type() == QEvent::Show && !placed_) {
            // The first showing centres the dialog; moving it marks the position as chosen,
            // so later showings keep wherever the user left it.
            placed_ = true;
            const QRect desktop = dialog_->screen()->availableGeometry();
            QRect frame(QPoint(), dialog_->frameGeometry().size());
            frame.moveCenter(desktop.center());
            dialog_->move(frame.topLeft());
            return false;
        }
        return IsKey(event, {Qt::Key_Escape});
    }

private:
    QDialog* dialog_;
    bool placed_ = false;
};

class ClickOnEnterFilter : public QObject {
public:
    explicit ClickOnEnterFilter(QPushButton* button) : QObject(button), button_(button) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != button_ || !IsKey(event, {Qt::Key_Return, Qt::Key_Enter}))
            return false;
        button_->click();
        return true;
    }

private:
    QPushButton* button_;
};

}  // namespace

void MakeFixedDialog(QDialog* dialog)
{
    dialog->setFixedSize(dialog->size());
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog->installEventFilter(new FixedDialogFilter(dialog));
}

void ClickOnEnter(QPushButton* button)
{
    button->setAutoDefault(false);
    button->setDefault(false);
    button->installEventFilter(new ClickOnEnterFilter(button));
}
