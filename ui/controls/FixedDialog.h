// Dialog frames as the program's dialogs want them, on top of QDialog's own behaviour.
#pragma once

class QDialog;
class QPushButton;

// Makes dialog a fixed dialog frame of its present size: not resizable, a caption bar with the
// system menu and the close button only. It is centred on the desktop the first time it is
// shown and shown again where it was left afterwards (Qt would centre it at every showing).
// Escape does not close it: the program's dialogs have no cancel button.
void MakeFixedDialog(QDialog* dialog);

// Enter or Return clicks button while it has the keyboard focus, without making it a default
// button (a default or auto-default button would take Enter from every other control too).
void ClickOnEnter(QPushButton* button);
