// Closing the main window while a job runs, or a signal that asks the application to end,
// ends the application at once: it does not wait for the remaining files, exits normally with
// status 0, and leaves only complete outputs behind. The job is held (tests/support's file-call
// library, preloaded) at the open of its last source, so that it is still converting when the
// application ends.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <filesystem>

#include "HeldCalls.h"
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

    // The environment of an application whose job is held at the open of its last source.
    static QProcessEnvironment HoldingTheLastOpen(const test_support::HeldCall& held)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILLMERE_FILE_CALLS));
        environment.insert(QStringLiteral("QUILLMERE_CALLS_HOLD"),
                           QString::fromStdString(held.Setting("open-source", kSources)));
        return environment;
    }

    static constexpr int kSources = 12;
    test_support::TempDir dir_;
};

// Exit is pressed at the job's first Progress. The application may use one processor, so that
// the job converts the files one after another, and the open of its last source is held: the
// job cannot have converted every source when the application ends, however fast the machine.
TEST_F(EndDuringJob, ExitWhileConvertingEndsAtOnceWithCompleteOutputs)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the file-call library cannot be preloaded beside a sanitizer's run-time";
#endif
    QDir().mkpath(FilePath(dir_, "out"));
    test_support::HeldCall held(std::filesystem::path(FilePath(dir_, "held").toStdString()));
    QProcess application;
    application.setProcessEnvironment(HoldingTheLastOpen(held));
    cpu_set_t processors;
    ASSERT_EQ(::sched_getaffinity(0, sizeof processors, &processors), 0);
    int first = 0;
    while (!CPU_ISSET(first, &processors))
        ++first;
    application.setChildProcessModifier([first] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ::sched_setaffinity(0, sizeof one, &one);
    });
    application.start(QStringLiteral(END_DURING_JOB),
                      {FilePath(dir_, "in"), FilePath(dir_, "out")});
    const bool ended = application.waitForFinished(120000);
    held.Release();
    if (!ended)
        application.waitForFinished(120000);
    ASSERT_TRUE(ended) << "the application did not end on Exit";
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0) << application.readAllStandardError().toStdString();
    // Exit was pressed at the first Progress: the job did not run to its end.
    ExpectOnlyCompleteOutputs(FilePath(dir_, "out"));
}

// The job is held at the open of its last source (by the preloaded file-call library of
// tests/support) while the signal comes: it is converting, and cannot have converted every
// source, whatever the speed of the machine.
TEST_F(EndDuringJob, SignalWhileConvertingEndsAsExitDoes)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the file-call library cannot be preloaded beside a sanitizer's run-time";
#endif
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const QString out = FilePath(dir_, QStringLiteral("out-%1").arg(signal));
        QDir().mkpath(out);
        test_support::HeldCall held(std::filesystem::path(
            FilePath(dir_, QStringLiteral("held-%1").arg(signal)).toStdString()));
        QProcess application;
        application.setProcessEnvironment(HoldingTheLastOpen(held));
        application.start(QStringLiteral(END_DURING_JOB), {FilePath(dir_, "in"), out, "--signal"});
        ASSERT_TRUE(application.waitForStarted(120000));
        const bool wasHeld = held.Held([&] { return !application.waitForFinished(0); });
        if (wasHeld) {
            EXPECT_EQ(::kill(static_cast<pid_t>(application.processId()), signal), 0);
        }
        // The open stays held: the signal alone ends the application.
        const bool ended = application.waitForFinished(120000);
        held.Release();
        if (!ended)
            application.waitForFinished(120000);
        ASSERT_TRUE(wasHeld) << "the job never opened its last source: "
                             << application.readAllStandardError().toStdString();
        EXPECT_TRUE(ended) << "the application did not end on the signal";
        EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(application.exitCode(), 0) << application.readAllStandardError().toStdString();
        ExpectOnlyCompleteOutputs(out);
    }
}

}  // namespace
