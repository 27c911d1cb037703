// The fonts the windows were designed with, asked for by family at a character height of
// 11 pixels (8 points at 96 dots per inch). LoadWindowFonts makes the metric-compatible Tahoma
// and MS Sans Serif of Wine's fonts available to the application where they are installed;
// where a family is missing, fontconfig picks the nearest installed one.
//
// Wine's MS Sans Serif is a bitmap face: it has glyphs for a few pixel sizes and cannot be
// scaled (drawn at another size, its glyphs keep their size and only their spacing grows). It
// is used only where a window's texts are drawn at exactly the designed 11 pixels, that is on
// a screen of device pixel ratio 1. On any other screen (QT_SCALE_FACTOR, or an X11 desktop's
// Xft.dpi above 96) Tahoma stands in: it is the same maker's scalable sans serif of that era,
// drawn on the same grid, so the texts keep nearly the widths the layouts were measured in.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

inline constexpr const char* kTahoma = "Tahoma";
inline constexpr const char* kMsSansSerif = "MS Sans Serif";

inline QFont TahomaFont()
{
    QFont font(QString::fromLatin1(kTahoma));
    font.setPixelSize(11);
    return font;
}

// The designed family at 11 pixels, or Tahoma where the family cannot be drawn at that size
// on a screen of the given device pixel ratio.
QFont DesignFont(const QString& family, qreal devicePixelRatio = 1.0);

// Gives window the designed family for the screen it is on, and again each time it moves to
// a screen of another device pixel ratio; relayout then runs (labels that size themselves to
// their text resize there).
void UseDesignFont(QWidget* window, const QString& family, std::function<void()> relayout);

// Where Debian's fonts-wine puts its fonts; fontconfig does not look there by itself.
inline constexpr const char* kWineFontDirectory = "/usr/share/wine/fonts";

// Adds tahoma.ttf and ms_sans_serif.ttf of directory to the application's fonts, each one
// that is there and can be read; returns the families added. Call once, after the
// application object exists and before the windows are created.
QStringList LoadWindowFonts(const QString& directory = QString::fromLatin1(kWineFontDirectory));
