#include "Unit1.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QScreen>

#include <initializer_list>

#include "About.h"
#include "ConvertedFiles.h"
#include "DirSel.h"
#include "EndOfJobBoxes.h"
#include "Settings.h"
#include "controls/DefaultErrorBox.h"
#include "controls/FixedDialog.h"
#include "controls/Handlers.h"
#include "controls/LabelSize.h"
#include "controls/WindowFont.h"

TDirForm* DirForm = nullptr;

TDirForm::TDirForm(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    setFont(TahomaFont());
    // The fixed dialog frame: no resizing, a close button and the system menu only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    // The stored position is not used: the window opens centred on the desktop.
    move(screen()->availableGeometry().center() - rect().center());

    ShowIdleProgress(QStringLiteral("    "));
    SizeToText(Label1, Qt::RightEdge);
    SizeToText(Label2, Qt::RightEdge);
    InDirEdit->setFocus();
    // Enter presses the push button that has the focus, as the space bar does; there is no
    // default button.
    for (QPushButton* button : {NextBitBtn, ExitBitBtn, SettingsBitBtn, AboutBitBtn})
        ClickOnEnter(button);

    // A click on the notification of a job that ended unseen brings the window up.
    m_jobEnd.SetOnClick([window = QPointer<TDirForm>(this)] {
        if (!window)
            return;
        window->showNormal();
        window->raise();
        window->activateWindow();
    });

    ConnectHandler(NextBitBtn, &QPushButton::clicked, this, &TDirForm::NextBitBtnClick);
    ConnectHandler(ExitBitBtn, &QPushButton::clicked, this, &TDirForm::ExitBitBtnClick);
    ConnectHandler(AboutBitBtn, &QPushButton::clicked, this, &TDirForm::AboutBitBtnClick);
    ConnectHandler(InSpeedButton, &QToolButton::clicked, this, &TDirForm::InSpeedButtonClick);
    ConnectHandler(OutSpeedButton, &QToolButton::clicked, this, &TDirForm::OutSpeedButtonClick);
    ConnectHandler(SettingsBitBtn, &QPushButton::clicked, this, &TDirForm::SettingsBitBtnClick);
}

void TDirForm::done()
{
    EnableJobControls(true);
    // The focus goes back to the control Start took it from, unless the user has moved it.
    if (m_focusBeforeJob && !focusWidget())
        m_focusBeforeJob->setFocus(Qt::OtherFocusReason);
    m_focusBeforeJob = nullptr;
    ProgressBar1->setValue(0);
    ShowIdleProgress(QStringLiteral("  "));
    m_taskbar.Hide();
    // Told of on the desktop only when the user is not looking at the program.
    m_jobEnd.Ended(QApplication::activeWindow() == nullptr);
}

void TDirForm::EnableJobControls(bool enabled)
{
    for (QWidget* control : std::initializer_list<QWidget*>{
             NextBitBtn, SettingsBitBtn, InDirEdit, OutDirEdit, InSpeedButton, OutSpeedButton})
        control->setEnabled(enabled);
}

void TDirForm::ShowIdleProgress(const QString& blank)
{
    ProgressLabel->setText(blank);
    ProgressLabel->setAccessibleName(tr("No conversion running"));
    SizeToText(ProgressLabel, Qt::LeftEdge);
}

void TDirForm::Progress()
{
    const unsigned percent = Converter->Percent;
    ProgressBar1->setValue(static_cast<int>(percent));
    ProgressLabel->setText(QString::number(percent) + QLatin1Char('%'));
    // Read as what it shows.
    ProgressLabel->setAccessibleName(QString());
    SizeToText(ProgressLabel, Qt::LeftEdge);
    m_taskbar.Show(percent / 100.0);
    m_jobEnd.FileConverted();
}

void TDirForm::JobFailed(const JobFailure& failure)
{
    const QString why = DefaultErrorBox::BoxText(QFile::decodeName(failure.message.c_str()));
    const QString converted = ConvertedFilesSentence(failure.converted, true);
    // A job can also end on a failure that no single source caused.
    const QString source = QFile::decodeName(failure.source.c_str());
    const QString what = failure.inputDirectory
                             ? tr("Cannot read the input directory %1").arg(source)
                         : failure.source.empty() ? tr("The conversion stopped")
                                                  : tr("Cannot convert %1").arg(source);
    const QString text = what + QStringLiteral(":\n") + why + QLatin1Char('\n') + converted;
    // The notification has room for one line of it.
    m_jobEnd.Failed(what + QStringLiteral(": ") + why.section(QLatin1Char('\n'), 0, 0),
                    failure.converted, failure.source);
    // The box opens once the notice has returned, so that the job's thread can end meanwhile;
    // done has already returned the window to idle.
    EndOfJobBoxes::QueueFailure(text);
}

void TDirForm::JobReported(const JobReport& report)
{
    // After the failure box, if there is one.
    EndOfJobBoxes::QueueReport(EndOfJobBoxes::ReportText(report));
    m_jobEnd.Reported(report.Warnings());
}

void TDirForm::LastNotice(const Convert& job)
{
    // The notification that waits is the newest job's: an earlier job, which a later Start has
    // replaced (its own notification went out then), may still send its last notice.
    if (&job == Converter)
        m_jobEnd.LastNotice();
}

void TDirForm::NextBitBtnClick()
{
    Convert& job = NewConverter(*this);
    job.InDir = InDirEdit->Path();
    job.OutDir = OutDirEdit->Path();
    job.SetLowestPriority();
    job.Greyscale = SettingForm->GreyscaleCheckBox->isChecked();
    job.ProgressiveEncoding = SettingForm->ProgressiveEncodingCheckBox->isChecked();
    job.Smoothing = SettingForm->SmoothingCheckBox->isChecked();
    job.Quality = static_cast<std::uint8_t>(SettingForm->TrackBar1->value());
    job.Start();
    m_jobEnd.Started(job.OutDir);
    m_taskbar.Show(0);

    // Qt passes the focus of a control it disables on to the next one in the tab order, which
    // is Exit: a second press of the key that pressed Start would end the program mid-job. The
    // focus stays with no control until the user moves it.
    m_focusBeforeJob = focusWidget();
    if (m_focusBeforeJob == ExitBitBtn || m_focusBeforeJob == AboutBitBtn)
        m_focusBeforeJob = nullptr;
    if (m_focusBeforeJob)
        m_focusBeforeJob->clearFocus();
    EnableJobControls(false);
}

void TDirForm::ExitBitBtnClick()
{
    close();
}

void TDirForm::AboutBitBtnClick()
{
    AboutBox->exec();
}

void TDirForm::InSpeedButtonClick()
{
    DirSelForm->ForInput = true;
    DirSelForm->exec();
}

void TDirForm::OutSpeedButtonClick()
{
    DirSelForm->ForInput = false;
    DirSelForm->exec();
}

void TDirForm::SettingsBitBtnClick()
{
    SettingForm->exec();
}
