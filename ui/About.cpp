#include "About.h"

#include "controls/FixedDialog.h"
#include "controls/Handlers.h"
#include "controls/LabelSize.h"
#include "controls/WindowFont.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    // The picture lives in a resource of the static ui library; make sure it is linked in.
    Q_INIT_RESOURCE(about);
    setupUi(this);
    // MS Sans Serif where the screen draws it at its size, Tahoma on a scaled screen.
    UseDesignFont(this, QString::fromLatin1(kMsSansSerif), [this] {
        for (QLabel* label : {ProductName, Version, Copyright})
            SizeToText(label);
    });
    MakeFixedDialog(this);

    // OK is the button of modal result OK: it sets the result first, then its handler hides.
    connect(OKButton, &QPushButton::clicked, this, [this] { setResult(QDialog::Accepted); });
    ConnectHandler(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

void TAboutBox::OKButtonClick()
{
    hide();
}
