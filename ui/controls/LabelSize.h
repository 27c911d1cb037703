// Labels that size themselves to their text, as the window layouts expect. A label keeps its
// left edge unless told otherwise; a caption that names the control to its right keeps the
// right edge of its text, so that a font wider than the designed one grows it away from that
// control. The text's edge is its advance width, as the layouts measured it; the label itself
// may reach a pixel or two further, where the last glyph's ink does.
#pragma once

#include <QLabel>

inline void SizeToText(QLabel* label, Qt::Edge keptEdge = Qt::LeftEdge)
{
    QRect fitted(label->geometry().topLeft(), label->sizeHint());
    if (keptEdge == Qt::RightEdge) {
        const int advance = label->fontMetrics().horizontalAdvance(label->text());
        fitted.moveLeft(label->geometry().right() + 1 - advance);
    }
    label->setGeometry(fitted);
}
