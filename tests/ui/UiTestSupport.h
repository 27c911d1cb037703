// Helpers of the user-interface tests: bitmap fixtures and waiting for the main window.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QString>
#include <QThread>

#include <functional>

// Writes a small 24-bit BMP with Qt's own writer, so the fixtures do not come from the reader
// under test.
inline bool WriteBmp(const QString& path, int width = 16, int height = 8) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return image.save(path, "BMP");
}

// Serves the event loop until condition holds; false if it did not within the (generous)
// deadline, which only keeps a broken build from hanging.
inline bool ServeUntil(const std::function<bool()>& condition, int deadlineMs = 120000) {
    QDeadlineTimer deadline(deadlineMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
