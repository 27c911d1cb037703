// The fonts the windows were designed with, asked for by family at a character height of
// 11 pixels (8 points at 96 dots per inch). Where a family is not installed, fontconfig picks
// the nearest one.
#pragma once

#include <QFont>
#include <QString>

inline QFont DesignFont(const QString& family) {
    QFont font(family);
    font.setPixelSize(11);
    return font;
}

inline QFont TahomaFont() { return DesignFont(QStringLiteral("Tahoma")); }
