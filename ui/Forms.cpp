#include "Forms.h"

#include "About.h"
#include "DirSel.h"
#include "Settings.h"
#include "Unit1.h"

void CreateForms() {
    DirForm = new TDirForm;
    AboutBox = new TAboutBox;
    DirSelForm = new TDirSelForm;
    SettingForm = new TSettingForm;
}

void DestroyForms() {
    delete SettingForm;
    SettingForm = nullptr;
    delete DirSelForm;
    DirSelForm = nullptr;
    delete AboutBox;
    AboutBox = nullptr;
    delete DirForm;
    DirForm = nullptr;
}
