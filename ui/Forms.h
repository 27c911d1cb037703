// The application's four windows, created once in the order DirForm, AboutBox, DirSelForm,
// SettingForm. They live until DestroyForms, called when the message loop has ended.
#pragma once

void CreateForms();
void DestroyForms();
