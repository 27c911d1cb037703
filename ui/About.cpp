#include "About.h"

#include "controls/DefaultErrorBox.h"
#include "controls/FixedDialog.h"
#include "controls/WindowFont.h"

TAboutBox* AboutBox = nullptr;

namespace {

// The labels size themselves to their texts, in the box's font.
void FitToText(QLabel* label) {
    label->resize(label->sizeHint());
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    // The picture lives in a resource of the static ui library; make sure it is linked in.
    Q_INIT_RESOURCE(about);
    setupUi(this);
    setFont(DesignFont(QStringLiteral("MS Sans Serif")));
    for (QLabel* label : {ProductName, Version, Copyright})
        FitToText(label);
    MakeFixedDialog(this);

    // OK is the button of modal result OK: it sets the result first, then its handler hides.
    connect(OKButton, &QPushButton::clicked, this, [this] { setResult(QDialog::Accepted); });
    ConnectHandler(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

void TAboutBox::OKButtonClick() {
    hide();
}
