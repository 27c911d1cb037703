#include "controls/ControlIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

#include <functional>

namespace {

// The drawings are made on a 16-pixel grid; each icon holds them drawn at the sizes a screen
// of device pixel ratio 1, 1.25, 1.5, 2, 2.5 or 3 asks for, so that none is stretched.
constexpr int kIconSize = 16;
constexpr int kDrawnSizes[] = {16, 20, 24, 32, 40, 48};

const QColor kFolderEdge(0x80, 0x60, 0x10);
const QColor kFolderBack(0xd8, 0xa8, 0x30);
const QColor kFolderFront(0xf8, 0xd8, 0x68);
const QColor kCurrentEdge(0x20, 0x48, 0x90);
const QColor kCurrentFront(0x90, 0xb8, 0xf0);

using Drawing = std::function<void(QPainter&)>;

QIcon DrawnIcon(const Drawing& draw)
{
    QIcon icon;
    for (int size : kDrawnSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.scale(qreal(size) / kIconSize, qreal(size) / kIconSize);
        draw(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The back of a folder with its tab, seen from the front: shared by all three kinds.
void DrawFolderBack(QPainter& painter)
{
    QPainterPath back;
    back.moveTo(1.5, 13.5);
    back.lineTo(1.5, 3.5);
    back.lineTo(5.5, 3.5);
    back.lineTo(6.5, 4.5);
    back.lineTo(13.5, 4.5);
    back.lineTo(13.5, 13.5);
    back.closeSubpath();
    painter.setPen(kFolderEdge);
    painter.setBrush(kFolderBack);
    painter.drawPath(back);
}

void ClosedFolder(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    DrawFolderBack(painter);
    painter.setBrush(kFolderFront);
    painter.drawRect(QRectF(1.5, 6.5, 12, 7));
}

// The front flap tilted down and forward, showing a sheet of paper inside.
void OpenFolder(QPainter& painter, const QColor& edge, const QColor& front)
{
    painter.setRenderHint(QPainter::Antialiasing);
    DrawFolderBack(painter);
    painter.setPen(QColor(0x90, 0x90, 0x90));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(3.5, 2.5, 8, 8));
    QPainterPath flap;
    flap.moveTo(1.5, 13.5);
    flap.lineTo(4.5, 7.5);
    flap.lineTo(15.5, 7.5);
    flap.lineTo(12.5, 13.5);
    flap.closeSubpath();
    painter.setPen(edge);
    painter.setBrush(front);
    painter.drawPath(flap);
}

void MemoryChip(QPainter& painter)
{
    painter.setPen(QColor(0x20, 0x50, 0x20));
    painter.setBrush(QColor(0x30, 0x90, 0x40));
    painter.drawRect(0, 4, 15, 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x20, 0x20, 0x20));
    for (int x = 2; x < 14; x += 4)
        painter.drawRect(x, 6, 3, 4);
    painter.setBrush(QColor(0xd0, 0xb0, 0x40));
    for (int x = 1; x < 15; x += 2)
        painter.drawRect(x, 12, 1, 2);
}

}  // namespace

QIcon FolderIcon(FolderKind kind)
{
    switch (kind) {
    case FolderKind::Open:
        return DrawnIcon([](QPainter& painter) { OpenFolder(painter, kFolderEdge, kFolderFront); });
    case FolderKind::Current:
        return DrawnIcon(
            [](QPainter& painter) { OpenFolder(painter, kCurrentEdge, kCurrentFront); });
    case FolderKind::Closed: break;
    }
    return DrawnIcon(&ClosedFolder);
}

QIcon DriveIcon(Drives::DriveKind kind, const QStyle* style)
{
    switch (kind) {
    case Drives::DriveKind::Removable: return style->standardIcon(QStyle::SP_DriveFDIcon);
    case Drives::DriveKind::Network: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case Drives::DriveKind::CdRom: return style->standardIcon(QStyle::SP_DriveCDIcon);
    case Drives::DriveKind::Ram: return DrawnIcon(&MemoryChip);
    case Drives::DriveKind::Fixed: break;
    }
    return style->standardIcon(QStyle::SP_DriveHDIcon);
}
