#include "controls/WindowFont.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>

QStringList LoadWindowFonts(const QString& directory) {
    QStringList families;
    for (const char* file : {"tahoma.ttf", "ms_sans_serif.ttf"}) {
        const QString path = QDir(directory).filePath(QString::fromLatin1(file));
        if (!QFile::exists(path))
            continue;
        const int id = QFontDatabase::addApplicationFont(path);
        if (id >= 0)
            families += QFontDatabase::applicationFontFamilies(id);
    }
    return families;
}
