// The settings dialog: the four JPEG compression settings of every job that is started. They
// live only in the dialog's controls; Start reads the three check boxes and the slider's
// position directly. The quality edit is a view of the slider and an input for it; when its
// text cannot be read the slider keeps its position, and that position is what counts.
#pragma once

#include <QDialog>

#include "ui_Settings.h"

class TSettingForm : public QDialog, public Ui::TSettingForm {
    Q_OBJECT

public:
    explicit TSettingForm(QWidget* parent = nullptr);

    // Closes the dialog; every change stays in the controls.
    void OKBitBtnClick();
    // Edit to slider: the edit's text, read as an integer, becomes the slider's position
    // (clamped to 0..100). Serves both the edit's change and its enter event.
    void QualityEditEnter();
    // Slider to edit: the slider's position, in decimal, becomes the edit's text.
    void TrackBar1Change();

private:
    void FitLabels();
};

extern TSettingForm* SettingForm;
