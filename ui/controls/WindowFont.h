// The fonts the windows were designed with, asked for by family at a character height of
// 11 pixels (8 points at 96 dots per inch). LoadWindowFonts makes the metric-compatible Tahoma
// and MS Sans Serif of Wine's fonts available to the application where they are installed;
// where a family is missing, fontconfig picks the nearest installed one.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

inline QFont DesignFont(const QString& family) {
    QFont font(family);
    font.setPixelSize(11);
    return font;
}

inline QFont TahomaFont() { return DesignFont(QStringLiteral("Tahoma")); }

// Where Debian's fonts-wine puts its fonts; fontconfig does not look there by itself.
inline constexpr const char* kWineFontDirectory = "/usr/share/wine/fonts";

// Adds tahoma.ttf and ms_sans_serif.ttf of directory to the application's fonts, each one
// that is there and can be read; returns the families added. Call once, after the
// application object exists and before the windows are created.
QStringList LoadWindowFonts(const QString& directory = QString::fromLatin1(kWineFontDirectory));
