#include "ConvertedFiles.h"

#include <QCoreApplication>

namespace {

// Whole sentences, for translators, for one file and for several (%1 their number); %2, or %1
// for one file, is the output directory.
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
constexpr Sentences kConvertedInto = {
    QT_TRANSLATE_NOOP("ConvertedFiles", "1 file was converted into %1."),
    QT_TRANSLATE_NOOP("ConvertedFiles", "%1 files were converted into %2."),
};
constexpr Sentences kConvertedIntoBefore = {
    QT_TRANSLATE_NOOP("ConvertedFiles", "1 file was converted into %1 before it."),
    QT_TRANSLATE_NOOP("ConvertedFiles", "%1 files were converted into %2 before it."),
};

QString Translated(const char* text)
{
    return QCoreApplication::translate("ConvertedFiles", text);
}

}  // namespace

QString ConvertedFilesSentence(std::size_t converted, bool beforeFailure,
                               const QString& outputDirectory)
{
    if (converted == 0)
        return beforeFailure
                   ? Translated(
                         QT_TRANSLATE_NOOP("ConvertedFiles", "No file was converted before it."))
                   : Translated(QT_TRANSLATE_NOOP("ConvertedFiles", "No file was converted."));
    const bool into = !outputDirectory.isEmpty();
    const Sentences& sentences = into ? (beforeFailure ? kConvertedIntoBefore : kConvertedInto)
                                      : (beforeFailure ? kConvertedBefore : kConverted);
    if (converted == 1)
        return into ? Translated(sentences.one).arg(outputDirectory) : Translated(sentences.one);
    const QString count = QString::number(converted);
    return into ? Translated(sentences.several).arg(count, outputDirectory)
                : Translated(sentences.several).arg(count);
}
