// Labels that size themselves to their text, as the window layouts expect. A label keeps its
// left edge unless told otherwise; a caption that names the control to its right keeps its
// right edge, so that a font wider than the designed one grows it away from that control.
#pragma once

#include <QLabel>

inline void SizeToText(QLabel* label, Qt::Edge keptEdge = Qt::LeftEdge) {
    QRect fitted(label->geometry().topLeft(), label->sizeHint());
    if (keptEdge == Qt::RightEdge)
        fitted.moveRight(label->geometry().right());
    label->setGeometry(fitted);
}
