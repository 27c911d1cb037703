#include "controls/Edit.h"

#include <QFocusEvent>

Edit::Edit(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, &Edit::changed);
}

void Edit::focusInEvent(QFocusEvent* event) {
    // QLineEdit selects the whole text for Tab, Shift+Tab and shortcut entry only.
    QLineEdit::focusInEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit entered();
}
