// A single-line edit with the two events of a classic edit box:
//   changed()  whenever the text changes, by the user (typing, deleting, pasting, cutting,
//              undo) or by the program setting a different text; setting the same text emits
//              nothing. Emitted at once, before the change returns, so handlers may nest.
//   entered()  when the keyboard focus moves into the edit from another control of its
//              window; not when the window merely becomes active again (after a message box
//              closes, or when the user switches back to it) or a popup menu closes.
// Entering with Tab or Shift+Tab selects the whole text, entering with the mouse does not.
#pragma once

#include <QLineEdit>

class Edit : public QLineEdit {
    Q_OBJECT

public:
    explicit Edit(QWidget* parent = nullptr);

signals:
    void changed();
    void entered();

protected:
    void focusInEvent(QFocusEvent* event) override;
};
