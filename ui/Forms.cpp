#include "Forms.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

#include "About.h"
#include "DirSel.h"
#include "Settings.h"
#include "Unit1.h"
#include "controls/Accessibility.h"
#include "system/MainThreadCalls.h"

namespace {

constexpr std::chrono::microseconds kServeBudget{4000};
constexpr std::chrono::microseconds kWatch{100};

}  // namespace

void CreateForms()
{
    // A job's thread hands its notices to the main thread's event loop, which also runs inside
    // modal dialogs and message boxes; the hook only posts, it never runs the calls itself.
    // While notices come one after another (a job of small files), the main thread serves them
    // for up to kServeBudget before it lets the event loop run again, watching kWatch for each
    // next one: waking the event loop for each would cost more than the notice itself.
    MainThreadCalls::SetWakeHook([] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] { MainThreadCalls::RunPendingWhileBusy(kServeBudget, kWatch); },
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
