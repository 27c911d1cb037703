#include "controls/Edit.h"

#include <QFocusEvent>

Edit::Edit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &Edit::changed);
}

void Edit::focusInEvent(QFocusEvent* event)
{
    // QLineEdit selects the whole text for Tab, Shift+Tab and shortcut entry only.
    QLineEdit::focusInEvent(event);
    // QDialog sends its focus widget a focus-in of its own when it is shown again, before the
    // window is active and the edit really has the focus; that is no entry either.
    const bool fromAnotherControl =
        event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
    if (fromAnotherControl && hasFocus())
        emit entered();
}
