// Writes pictures of the settings dialog and the About box as they are first shown:
//   grab-dialogs <settings.png> <about.png>
#include <QApplication>
#include <QPixmap>
#include <QtTest/QTest>

#include <cstdio>

#include "About.h"
#include "Forms.h"
#include "Settings.h"

namespace {

bool Grab(QDialog* dialog, const char* path) {
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog))
        return false;
    QTest::qWait(100);
    const bool saved = dialog->grab().save(QString::fromLocal8Bit(path), "PNG");
    dialog->hide();
    return saved;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fputs("usage: grab-dialogs <settings.png> <about.png>\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmere Image convertor"));
    CreateForms();
    const bool ok = Grab(SettingForm, argv[1]) && Grab(AboutBox, argv[2]);
    DestroyForms();
    return ok ? 0 : 1;
}
