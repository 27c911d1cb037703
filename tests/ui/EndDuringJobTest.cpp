// Closing the main window while a job runs, or a signal that asks the application to end,
// ends the application at once: it does not wait for the remaining files, exits normally with
// status 0, and leaves only complete outputs behind.
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

#include "TempDir.h"
#include "UiTestSupport.h"

namespace {

class EndDuringJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < kSources; ++i)
            ASSERT_TRUE(WriteBmp(FilePath(dir_, QStringLiteral("in/p%1.bmp").arg(i)), 1600, 1200));
    }

    // The output directory holds fewer files than the job has sources, every one a complete
    // JPEG file, and no temporary file.
    void ExpectOnlyCompleteOutputs(const QString& out)
    {
        const QStringList left = QDir(out).entryList(QDir::Files | QDir::Hidden);
        EXPECT_LT(left.size(), kSources);
        for (const QString& name : left) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(name.endsWith(".jpg"));
            QFile file(out + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            EXPECT_TRUE(bytes.startsWith("\xFF\xD8") && bytes.endsWith("\xFF\xD9"));
        }
    }

    static constexpr int kSources = 12;
    test_support::TempDir dir_;
};

TEST_F(EndDuringJob, ExitWhileConvertingEndsAtOnceWithCompleteOutputs)
{
    QDir().mkpath(FilePath(dir_, "out"));
    QProcess application;
    application.start(QStringLiteral(END_DURING_JOB),
                      {FilePath(dir_, "in"), FilePath(dir_, "out")});
    ASSERT_TRUE(application.waitForFinished(120000));
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0) << application.readAllStandardError().toStdString();
    // Exit was pressed at the first Progress: the job did not run to its end.
    ExpectOnlyCompleteOutputs(FilePath(dir_, "out"));
}

TEST_F(EndDuringJob, SignalWhileConvertingEndsAsExitDoes)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const QString out = FilePath(dir_, QStringLiteral("out-%1").arg(signal));
        QDir().mkpath(out);
        QProcess application;
        application.start(QStringLiteral(END_DURING_JOB), {FilePath(dir_, "in"), out, "--signal"});
        ASSERT_TRUE(application.waitForReadyRead(120000));
        EXPECT_EQ(application.readLine(), "converting\n");
        ASSERT_EQ(::kill(static_cast<pid_t>(application.processId()), signal), 0);
        ASSERT_TRUE(application.waitForFinished(120000));
        EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.exitCode(), 0) << application.readAllStandardError().toStdString();
        ExpectOnlyCompleteOutputs(out);
    }
}

}  // namespace
