// Closing the main window while a job runs ends the application at once: it does not wait for
// the remaining files, exits normally, and leaves only complete outputs behind.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "UiTestSupport.h"

TEST(EndDuringJob, ExitWhileConvertingEndsAtOnceWithCompleteOutputs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int sources = 12;
    for (int i = 0; i < sources; ++i)
        ASSERT_TRUE(WriteBmp(dir.filePath(QStringLiteral("in/p%1.bmp").arg(i)), 1600, 1200));
    QDir().mkpath(dir.filePath("out"));

    QProcess application;
    application.start(QStringLiteral(END_DURING_JOB), {dir.filePath("in"), dir.filePath("out")});
    ASSERT_TRUE(application.waitForFinished(120000));
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(application.exitCode(), 0) << application.readAllStandardError().toStdString();

    // Exit was pressed at the first Progress: the job did not run to its end.
    const QStringList left = QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_LT(left.size(), sources);
    for (const QString& name : left) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(name.endsWith(".jpg"));  // no temporary file
        QFile file(dir.filePath("out/" + name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith("\xFF\xD8") && bytes.endsWith("\xFF\xD9"));  // complete
    }
}
