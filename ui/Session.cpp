#include "Session.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool HasWindowSystem()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

const char kNoWindowSystemMessage[] =
    "quillmere-convertor: no display found (DISPLAY and WAYLAND_DISPLAY are unset), so the\n"
    "program cannot open its window. It is a desktop program and has no command-line mode:\n"
    "start it from a desktop session.\n";

void LoadDesktopTranslations()
{
    // The catalogues are named quillmere_LANGUAGE.qm, the English one quillmere.qm. QTranslator
    // tries each of the user's languages; it does not fall back to the name without a language.
    const QString folder = QStringLiteral(":/quillmere/i18n");
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(), QStringLiteral("quillmere"), QStringLiteral("_"), folder) ||
        translator->load(QStringLiteral("quillmere"), folder))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void LoadToolkitTranslations()
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
    // Set explicitly, so that a catalogue of a language written right to left does not turn it.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}
