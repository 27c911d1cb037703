// The real application started as a desktop starts it, under the user's session: in several
// languages (with LanguageProbe loaded, which prints every text the windows show, the input
// edit's context menu and a message box's OK button), and without any window system.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"

namespace {

struct Started {
    int status = -1;
    QStringList lines;  // standard output
    QString errors;     // standard error
};

// The application with a session environment of its own: the variables of the test's
// environment less those of the locale and the window system, plus settings.
Started StartApplication(const QStringList& settings, bool withProbe)
{
    test_support::TempDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE", "DISPLAY",
                             "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    environment.insert("XDG_RUNTIME_DIR", QFile::decodeName(runtime.Path().c_str()));
    if (withProbe) {
        environment.insert("LD_PRELOAD", LANGUAGE_PROBE);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's run-time comes with the program, after the preloaded probe.
        environment.insert("ASAN_OPTIONS",
                           environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
#endif
    }
    for (const QString& setting : settings)
        environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
    QProcess application;
    application.setProcessEnvironment(environment);
    application.start(QStringLiteral(QUILLMERE_APPLICATION), {});
    Started run;
    if (!application.waitForFinished(120000) || application.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = application.exitCode();
    run.lines =
        QString::fromUtf8(application.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(application.readAllStandardError());
    return run;
}

QStringList Starting(const QStringList& lines, const QString& kind)
{
    QStringList found;
    for (const QString& line : lines)
        if (line.startsWith(kind + ' '))
            found << line;
    return found;
}

// Lines as one text, so that a failure prints them readably.
std::string Joined(const QStringList& lines)
{
    return lines.join('\n').toStdString();
}

QStringList Quoted(const QString& kind, const std::vector<const char*>& texts)
{
    QStringList lines;
    for (const char* text : texts)
        lines << kind + " \"" + QString::fromUtf8(text) + '"';
    return lines;
}

struct Language {
    const char* name;
    QStringList settings;
    std::vector<const char*> menu;  // the input edit's context menu, separators left out
    const char* okButton;
};

const std::vector<const char*> kEnglishMenu = {
    "&Undo\tCtrl+Z",  "&Redo\tCtrl+Y", "Cu&t\tCtrl+X",      "&Copy\tCtrl+C",
    "&Paste\tCtrl+V", "Delete",        "Select All\tCtrl+A"};

const std::vector<Language> kLanguages = {
    // A locale needs not be generated for Qt to take the user's language from LANG.
    {"German",
     {"LANG=de_DE.UTF-8"},
     {"&Rückgängig\tStrg+Z", "Wieder&herstellen\tStrg+Y", "&Ausschneiden\tStrg+X",
      "&Kopieren\tStrg+C", "Einf&ügen\tStrg+V", "Löschen", "Alles auswählen\tStrg+A"},
     "OK"},
    {"Simplified Chinese",
     {"LANG=zh_CN.UTF-8"},
     {"撤消(&U)\tCtrl+Z", "重做(&R)\tCtrl+Y", "剪切(&T)\tCtrl+X", "复制(&C)\tCtrl+C",
      "粘贴(&P)\tCtrl+V", "删除", "全选\tCtrl+A"},
     "确定"},
    // A language chosen through LANGUAGE, in a locale that is no language's.
    {"German through LANGUAGE",
     {"LC_ALL=C.UTF-8", "LANGUAGE=de"},
     {"&Rückgängig\tStrg+Z", "Wieder&herstellen\tStrg+Y", "&Ausschneiden\tStrg+X",
      "&Kopieren\tStrg+C", "Einf&ügen\tStrg+V", "Löschen", "Alles auswählen\tStrg+A"},
     "OK"},
    // Written right to left: Qt's catalogue would turn the whole layout round.
    {"Arabic",
     {"LANG=ar_EG.UTF-8"},
     {"&تراجع\tCtrl+Z", "أ&عد\tCtrl+Y", "&قصّ\tCtrl+X", "ا&نسخ\tCtrl+C", "أل&صق\tCtrl+V", "احذف",
      "حدّد الكلّ\tCtrl+A"},
     "حسنًا"},
};

bool HaveQtCatalogues()
{
    return QFile::exists(QStringLiteral("/usr/share/qt6/translations/qtbase_de.qm"));
}

TEST(ToolkitLanguage, TheWindowsTextsStayAndQtsOwnTextsFollowTheUsersLanguage)
{
    ASSERT_TRUE(HaveQtCatalogues())
        << "Qt's catalogues are missing: the set-up installs them (qt6-translations-l10n)";
    const Started english = StartApplication({"QT_QPA_PLATFORM=offscreen", "LANG=C.UTF-8"}, true);
    ASSERT_EQ(english.status, 0) << english.errors.toStdString();
    const QStringList windowTexts = Starting(english.lines, "text");
    ASSERT_GT(windowTexts.size(), 30) << english.lines.join('\n').toStdString();
    // A few of the design's texts, so that an empty or broken reading cannot pass.
    for (const char* expected :
         {"text TDirForm/TDirForm/TDirForm windowTitle \"Quillmere Image convertor\"",
          "text TDirForm/TDirForm/Label1 text \"Input Directory\"",
          "text TAboutBox/AboutBox/Version text \"Version V1.0 (Alpha)\"",
          "text TDirSelForm/TDirSelForm/CancelBitBtn text \"Cancel\""})
        EXPECT_TRUE(windowTexts.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_EQ(Joined(Starting(english.lines, "menu")), Joined(Quoted("menu", kEnglishMenu)));
    EXPECT_EQ(Joined(Starting(english.lines, "button")), Joined(Quoted("button", {"OK"})));
    EXPECT_EQ(Joined(Starting(english.lines, "layout")), Joined(QStringList{"layout LeftToRight"}));

    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.name);
        const Started run =
            StartApplication(QStringList{"QT_QPA_PLATFORM=offscreen"} + language.settings, true);
        ASSERT_EQ(run.status, 0) << run.errors.toStdString();
        EXPECT_EQ(Joined(Starting(run.lines, "text")), Joined(windowTexts));
        EXPECT_EQ(Joined(Starting(run.lines, "menu")), Joined(Quoted("menu", language.menu)));
        EXPECT_EQ(Joined(Starting(run.lines, "button")),
                  Joined(Quoted("button", {language.okButton})));
        EXPECT_EQ(Joined(Starting(run.lines, "layout")), Joined(QStringList{"layout LeftToRight"}));
    }
}

// Without a window system the program says so before any window, and ends with status 1
// instead of Qt's abort; Qt's offscreen platform, or a display, still start it.
TEST(NoWindowSystem, TheProgramSaysItNeedsADesktopSessionAndEnds)
{
    const Started run = StartApplication({}, false);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.lines.isEmpty());
    EXPECT_EQ(
        run.errors.toStdString(),
        "quillmere-convertor: no display found (DISPLAY and WAYLAND_DISPLAY are unset), so the\n"
        "program cannot open its window. It is a desktop program and has no command-line mode:\n"
        "start it from a desktop session.\n");
    for (const QStringList& settings :
         {QStringList{"QT_QPA_PLATFORM=offscreen"},
          QStringList{"DISPLAY=:quillmere-none", "QT_QPA_PLATFORM=offscreen"}}) {
        const Started started = StartApplication(settings, true);
        EXPECT_EQ(started.status, 0)
            << settings.join(' ').toStdString() << ": " << started.errors.toStdString();
    }
}

}  // namespace
