// Writes pictures of the settings dialog, the About box and the directory chooser as they are
// first shown (the chooser at the working directory):
//   grab-dialogs <settings.png> <about.png> <dirsel.png>
#include <QApplication>
#include <QPixmap>
#include <QtTest/QTest>

#include <cstdio>

#include "About.h"
#include "DirSel.h"
#include "Forms.h"
#include "Settings.h"
#include "controls/WindowFont.h"

namespace {

bool Grab(QDialog* dialog, const char* path)
{
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog))
        return false;
    QTest::qWait(100);
    const bool saved = dialog->grab().save(QString::fromLocal8Bit(path), "PNG");
    dialog->hide();
    return saved;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fputs("usage: grab-dialogs <settings.png> <about.png> <dirsel.png>\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    LoadWindowFonts();
    CreateForms();
    const bool ok =
        Grab(SettingForm, argv[1]) && Grab(AboutBox, argv[2]) && Grab(DirSelForm, argv[3]);
    DestroyForms();
    return ok ? 0 : 1;
}
