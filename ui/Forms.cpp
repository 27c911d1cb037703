#include "Forms.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "About.h"
#include "DirSel.h"
#include "Settings.h"
#include "Unit1.h"
#include "controls/Accessibility.h"
#include "system/MainThreadCalls.h"

void CreateForms()
{
    // A job's thread hands its notices to the main thread's event loop, which also runs inside
    // modal dialogs and message boxes; the hook only posts, it never runs the calls itself.
    // While notices come one after another (a job of small files), the main thread serves them
    // as every loop does (MainThreadCalls::ServeWhileBusy) before it lets the event loop run
    // again.
    MainThreadCalls::SetWakeHook([] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { MainThreadCalls::ServeWhileBusy(); },
            Qt::QueuedConnection);
    });

    InstallAccessibleInterfaces();
    DirForm = new TDirForm;
    AboutBox = new TAboutBox;
    DirSelForm = new TDirSelForm;
    SettingForm = new TSettingForm;
}

void DestroyForms()
{
    delete SettingForm;
    SettingForm = nullptr;
    delete DirSelForm;
    DirSelForm = nullptr;
    delete AboutBox;
    AboutBox = nullptr;
    delete DirForm;
    DirForm = nullptr;
}
