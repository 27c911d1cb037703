// Helpers of the user-interface tests: paths in the temporary directory as the windows take
// them, bitmap fixtures, waiting for the main window, and whether the designed fonts are there.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QThread>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "BmpFiles.h"
#include "TempDir.h"
#include "controls/WindowFont.h"
#include "job/ConvertThread.h"

// A path of the file system as the windows show it.
inline QString QtPath(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// name (a relative path) in dir.
inline QString FilePath(const test_support::TempDir& dir, const QString& name)
{
    return QtPath(dir.Path()) + QLatin1Char('/') + name;
}

// Writes a small 24-bit BMP, making its directory first; false if it could not.
inline bool WriteBmp(const QString& path, int width = 16, int height = 8)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    try {
        test_support::WriteBmp24(QFile::encodeName(path).toStdString(), width, height,
                                 [&](int x, int y, std::uint8_t* bgr) {
                                     bgr[0] = 128;
                                     bgr[1] = static_cast<std::uint8_t>(y * 255 / height);
                                     bgr[2] = static_cast<std::uint8_t>(x * 255 / width);
                                 });
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

// Serves the event loop until condition holds; false if it did not within the (generous)
// deadline, which only keeps a broken build from hanging.
inline bool ServeUntil(const std::function<bool()>& condition, int deadlineMs = 120000)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Serves the event loop until the newest job has sent its last notice, or was never started:
// after it the job tells the window nothing more, so that the window may be destroyed.
inline bool ServeUntilLastNotice()
{
    return ServeUntil(
        [] { return !Converter || !Converter->Started() || Converter->LastNoticeRan(); });
}

// ServeUntilLastNotice, then every call the job queued for the event loop before it (the boxes
// at the end of a job open from such calls): what the job makes the window show has been shown
// by then, and nothing more follows.
inline bool ServeUntilNothingFollows()
{
    if (!ServeUntilLastNotice())
        return false;
    QCoreApplication::processEvents();
    return true;
}

// Whether fonts-wine's Tahoma and MS Sans Serif are installed; the test main then loads them as
// the application does, and the windows must be drawn with them.
inline bool WineFontsInstalled()
{
    const QDir fonts(QString::fromLatin1(kWineFontDirectory));
    return fonts.exists(QStringLiteral("tahoma.ttf")) &&
           fonts.exists(QStringLiteral("ms_sans_serif.ttf"));
}
