// The main window: the input and output directories, the buttons that open the three dialogs,
// Start and Exit, and the progress of the running job. Idle or converting: Start disables
// Start, Settings, both edits and both "..." buttons until the job's done.
#pragma once

#include <QPointer>
#include <QWidget>

#include "Desktop.h"
#include "job/ConvertThread.h"
#include "ui_Unit1.h"

// TDirForm is the main window (not the directory chooser, which is TDirSelForm in DirSel).
class TDirForm : public QWidget, public Ui::TDirForm, public ConvertNotices {
    Q_OBJECT

public:
    explicit TDirForm(QWidget* parent = nullptr);

    // The job's notices; they run on the main thread while the job's thread waits.
    void done() override;  // the job has ended, successfully or not: back to idle
    void Progress() override;
    void JobFailed(const JobFailure& failure) override;
    void JobReported(const JobReport& report) override;
    void LastNotice(const Convert& job) override;

    void NextBitBtnClick();  // Start: NextBitBtn is the Start button
    void ExitBitBtnClick();
    void AboutBitBtnClick();
    void InSpeedButtonClick();
    void OutSpeedButtonClick();
    void SettingsBitBtnClick();

private:
    // The controls that a running job disables, as told above.
    void EnableJobControls(bool enabled);
    // The percentage label is blank while idle; screen readers are told so in words.
    void ShowIdleProgress(const QString& blank);

    // The control that had the keyboard focus when Start disabled it; done gives it back.
    QPointer<QWidget> m_focusBeforeJob;
    // What the desktop is told of the running job.
    Desktop::TaskbarProgress m_taskbar;
    Desktop::JobEndNotice m_jobEnd;
};

extern TDirForm* DirForm;
