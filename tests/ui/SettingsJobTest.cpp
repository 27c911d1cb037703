// The settings dialog and the About box with the main window and real jobs: what a job takes
// from the dialog, and a job that goes on behind an open About box.
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "About.h"
#include "Forms.h"
#include "Settings.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "controls/DefaultErrorBox.h"
#include "job/ConvertThread.h"

namespace {

class SettingsJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateForms();
        DefaultErrorBox::SetErrorBoxForTesting(
            [this](const QString& message) { boxes_.push_back(message); });
        DirForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(DirForm));
    }

    void TearDown() override
    {
        EXPECT_TRUE(ServeUntil(Idle));
        EXPECT_TRUE(ServeUntilLastNotice());
        QCoreApplication::processEvents();
        DefaultErrorBox::SetErrorBoxForTesting({});
        DestroyForms();
    }

    QString Path(const QString& name) const { return FilePath(dir_, name); }

    static bool Idle() { return DirForm->NextBitBtn->isEnabled(); }

    void StartJob(int pictures)
    {
        for (int i = 0; i < pictures; ++i)
            ASSERT_TRUE(WriteBmp(Path(QStringLiteral("in/p%1.bmp").arg(i)), 600, 400));
        QDir().mkpath(Path("out"));
        DirForm->InDirEdit->setText(Path("in"));
        DirForm->OutDirEdit->setText(Path("out"));
        QTest::mouseClick(DirForm->NextBitBtn, Qt::LeftButton);
        ASSERT_FALSE(Idle());
    }

    // Shows a dialog modally through its button in the main window; act runs once it is active.
    static void ShowModally(QPushButton* button, QDialog* dialog, std::function<void()> act)
    {
        QTimer::singleShot(0, dialog, [dialog, act] {
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
            act();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible());
    }

    test_support::TempDir dir_;
    QStringList boxes_;
};

TEST_F(SettingsJobTest, AJobWithoutTheDialogEverOpenedTakesTheDefaults)
{
    StartJob(1);
    EXPECT_FALSE(Converter->Greyscale);
    EXPECT_TRUE(Converter->ProgressiveEncoding);
    EXPECT_FALSE(Converter->Smoothing);
    EXPECT_EQ(Converter->Quality, 100);
}

TEST_F(SettingsJobTest, QualityZeroAndTheSwitchesSetInTheDialogReachTheJob)
{
    ShowModally(DirForm->SettingsBitBtn, SettingForm, [] {
        QTest::keyClick(SettingForm->GreyscaleCheckBox, Qt::Key_Space);
        SettingForm->TrackBar1->setFocus(Qt::TabFocusReason);
        QTest::keyClick(SettingForm->TrackBar1, Qt::Key_Home);
        EXPECT_EQ(SettingForm->QualityEdit->text(), QStringLiteral("0"));
        SettingForm->OKBitBtn->setFocus(Qt::TabFocusReason);
        QTest::keyClick(SettingForm->OKBitBtn, Qt::Key_Return);
    });
    StartJob(1);
    EXPECT_TRUE(Converter->Greyscale);
    EXPECT_TRUE(Converter->ProgressiveEncoding);
    EXPECT_FALSE(Converter->Smoothing);
    EXPECT_EQ(Converter->Quality, 0);
    EXPECT_TRUE(ServeUntil(Idle));
    EXPECT_TRUE(QFileInfo(Path("out/p0.jpg")).size() > 0);
    EXPECT_TRUE(boxes_.isEmpty());
}

TEST_F(SettingsJobTest, AnInvalidTextLeftInTheEditDoesNotReachTheJob)
{
    ShowModally(DirForm->SettingsBitBtn, SettingForm, [] {
        SettingForm->QualityEdit->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(SettingForm->QualityEdit, Qt::Key_End);
        QTest::keyClick(SettingForm->QualityEdit, Qt::Key_0);  // "1000": the slider stays at 100
        QTest::keyClick(SettingForm->QualityEdit, Qt::Key_Q);  // "1000q": refused
        SettingForm->close();
    });
    EXPECT_EQ(boxes_, QStringList{QStringLiteral("'1000q' is not a valid integer value")});
    StartJob(1);
    EXPECT_EQ(Converter->Quality, 100);
}

TEST_F(SettingsJobTest, TheJobGoesOnBehindAnOpenAboutBox)
{
    StartJob(40);
    ShowModally(DirForm->AboutBitBtn, AboutBox, [] {
        // Every notice of the job is served while the box is open, its done included.
        EXPECT_TRUE(ServeUntil(Idle));
        EXPECT_TRUE(AboutBox->isVisible());
        QTest::keyClick(AboutBox->OKButton, Qt::Key_Return);
    });
    EXPECT_TRUE(Idle());
    EXPECT_EQ(DirForm->ProgressBar1->value(), 0);
    EXPECT_TRUE(QFileInfo(Path("out/p39.jpg")).size() > 0);
    EXPECT_TRUE(boxes_.isEmpty());
}

}  // namespace
