#include "ConvertedFiles.h"

#include <QCoreApplication>

namespace {

// Whole sentences, for one file and for several (%1 their number).
struct Sentences {
    const char* one;
    const char* several;
};

constexpr Sentences kConverted = {
    QT_TRANSLATE_NOOP("ConvertedFiles", "1 file was converted."),
    QT_TRANSLATE_NOOP("ConvertedFiles", "%1 files were converted."),
};
constexpr Sentences kConvertedBefore = {
    QT_TRANSLATE_NOOP("ConvertedFiles", "1 file was converted before it."),
    QT_TRANSLATE_NOOP("ConvertedFiles", "%1 files were converted before it."),
};

QString Translated(const char* text)
{
    return QCoreApplication::translate("ConvertedFiles", text);
}

}  // namespace

QString ConvertedFilesSentence(std::size_t converted, bool beforeFailure)
{
    if (converted == 0)
        return beforeFailure
                   ? Translated(
                         QT_TRANSLATE_NOOP("ConvertedFiles", "No file was converted before it."))
                   : Translated(QT_TRANSLATE_NOOP("ConvertedFiles", "No file was converted."));
    const Sentences& sentences = beforeFailure ? kConvertedBefore : kConverted;
    if (converted == 1)
        return Translated(sentences.one);
    return Translated(sentences.several).arg(QString::number(converted));
}
