#include "PhotoCorpus.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdint>

namespace {

QImage PhotoLike(int width, int height, quint32 seed) {
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_RGB888);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor::fromHsv(random.bounded(360), 120, 230));
    sky.setColorAt(1, QColor::fromHsv(random.bounded(360), 90, 120));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), random.bounded(256),
                                         random.bounded(256), 160));
        painter.drawEllipse(QPoint(random.bounded(width), random.bounded(height)),
                            random.bounded(width / 4 + 1), random.bounded(height / 4 + 1));
    }
    painter.end();
    // Sensor-like noise on every sample.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x) {
            const int noisy = row[x] + int(random.bounded(17u)) - 8;
            row[x] = static_cast<std::uint8_t>(qBound(0, noisy, 255));
        }
    }
    return image;
}

}  // namespace

bool MakePhotoCorpus(const QString& dir, int count, int width, int height) {
    QDir().mkpath(dir);
    const qint64 expectedSize = 54 + qint64((width * 3 + 3) / 4 * 4) * height;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(dir).filePath(QStringLiteral("photo%1.bmp").arg(i, 3, 10, QLatin1Char('0')));
        if (QFileInfo(path).size() == expectedSize)
            continue;
        if (!PhotoLike(width, height, quint32(i + 1)).save(path, "BMP"))
            return false;
    }
    return true;
}
