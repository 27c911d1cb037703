// The captions of the real application's windows as the window manager reads them
// (_NET_WM_NAME), under an X server: the test runs under Xvfb (see CMakeLists.txt), starts the
// application, opens each window with the keyboard and the mouse through xdotool, and reads
// the window's property with xprop. Each window's caption is exactly its own; the error box's
// is the application title. Qt's own command-line options change none of it, and the windows'
// class is the one the desktop entry names for docks.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "TempDir.h"

namespace {

// Runs an X tool to its end; its standard output, or nothing when it failed.
std::optional<QString> Tool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Waits for condition while the application runs; the (generous) deadline only keeps a broken
// build from hanging.
bool WaitFor(QProcess& application, const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(60000);
    while (!condition()) {
        if (deadline.hasExpired() || application.state() == QProcess::NotRunning ||
            application.waitForFinished(0))
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The window's _NET_WM_NAME, as xprop prints it: _NET_WM_NAME = "About".
std::string NetWmName(const QString& window)
{
    const auto printed = Tool("xprop", {"-id", window, "-notype", "_NET_WM_NAME"});
    if (!printed)
        return "<no xprop>";
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^_NET_WM_NAME = \"(.*)\"$"),
                           QRegularExpression::MultilineOption)
            .match(*printed);
    return (match.hasMatch() ? match.captured(1) : printed->trimmed()).toStdString();
}

class WindowCaptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (CTest runs this test under xvfb-run)";
        ASSERT_TRUE(Tool("xdotool", {"version"})) << "xdotool is missing";
        ASSERT_TRUE(Tool("xprop", {"-version"})) << "xprop is missing";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // No session bus: a program on the bus of whoever runs the tests would take their
        // program's name, or hand over to it.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test");
        // In the sanitizer build: libxkbcommon-x11 hands strndup keymap names that fill their
        // buffer without a terminating zero, which strict string checks report although
        // strndup reads no further than its bound.
        if (environment.contains("ASAN_OPTIONS"))
            environment.insert("ASAN_OPTIONS",
                               environment.value("ASAN_OPTIONS") + ":strict_string_checks=0");
        m_application.setProcessEnvironment(environment);
        m_application.setWorkingDirectory(QFile::decodeName(m_workDir.Path().c_str()));
        m_application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_application.start(QStringLiteral(QUILLMERE_APPLICATION), Arguments());
        ASSERT_TRUE(m_application.waitForStarted());
        ASSERT_TRUE(WaitFor(m_application, [this] { return Windows().size() == 1; }))
            << "no main window (the application ended with " << m_application.exitCode() << ")";
        m_main = Windows().front();
        PointAt(m_main);
    }

    virtual QStringList Arguments() const { return {}; }

    void TearDown() override
    {
        if (m_application.state() != QProcess::NotRunning) {
            m_application.kill();
            m_application.waitForFinished();
        }
    }

    // The application's windows on the screen, oldest first.
    QStringList Windows() const
    {
        const auto found = Tool("xdotool", {"search", "--onlyvisible", "--pid",
                                            QString::number(m_application.processId())});
        return found ? found->split('\n', Qt::SkipEmptyParts) : QStringList();
    }

    // Waits until a window that is not among before is on the screen; the pointer is then put
    // on it. The X server has no window manager, so the keyboard focus follows the pointer.
    QString NewWindow(const QStringList& before)
    {
        QString window;
        EXPECT_TRUE(WaitFor(m_application, [&] {
            for (const QString& shown : Windows())
                if (!before.contains(shown))
                    window = shown;
            return !window.isEmpty();
        })) << "no new window";
        PointAt(window);
        return window;
    }

    static void PointAt(const QString& window)
    {
        EXPECT_TRUE(Tool("xdotool", {"mousemove", "--sync", "--window", window, "4", "4"}));
    }

    static void Keys(const QStringList& keys)
    {
        ASSERT_TRUE(Tool("xdotool", QStringList{"key", "--delay", "20"} + keys));
    }

    static QStringList Tabs(int count) { return QStringList(count, QStringLiteral("Tab")); }

    test_support::TempDir m_workDir;
    QProcess m_application;
    QString m_main;
};

TEST_F(WindowCaptions, MainWindow)
{
    EXPECT_EQ(NetWmName(m_main), "Quillmere Image convertor");
}

// The class of the windows, WM_CLASS(STRING) = "instance", "class", is the desktop entry's
// StartupWMClass, by which docks tie the window to its launcher.
TEST_F(WindowCaptions, WindowClassIsTheDesktopEntrysStartupClass)
{
    QFile entry(QStringLiteral(QUILLMERE_DESKTOP_ENTRY));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch startup =
        QRegularExpression(QStringLiteral("^StartupWMClass=(.*)$"),
                           QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(entry.readAll()));
    ASSERT_TRUE(startup.hasMatch());
    const auto printed = Tool("xprop", {"-id", m_main, "WM_CLASS"});
    ASSERT_TRUE(printed);
    const QString quoted = '"' + startup.captured(1) + '"';
    EXPECT_EQ(printed->trimmed().toStdString(),
              ("WM_CLASS(STRING) = " + quoted + ", " + quoted).toStdString());
}

TEST_F(WindowCaptions, AboutBoxOpenedFromTheKeyboard)
{
    // Focus starts in the input edit; About is the sixth stop of the tab order.
    Keys(Tabs(5) << "space");
    EXPECT_EQ(NetWmName(NewWindow({m_main})), "About");
}

TEST_F(WindowCaptions, DirectoryChooserOpenedWithTheMouse)
{
    // The "..." beside the input edit takes no focus: it is clicked at its place, 423,36 23x22.
    ASSERT_TRUE(Tool("xdotool", {"mousemove", "--window", m_main, "434", "47", "click", "1"}));
    EXPECT_EQ(NetWmName(NewWindow({m_main})), "DirSelForm");
}

TEST_F(WindowCaptions, SettingsAndItsErrorBox)
{
    Keys(Tabs(4) << "space");
    const QString settings = NewWindow({m_main});
    EXPECT_EQ(NetWmName(settings), "Settings");
    // Tab from the first check box to the quality edit selects its text; deleting it leaves a
    // text that is not a number, and the error box comes up.
    Keys(Tabs(4) << "BackSpace");
    const QString box = NewWindow({m_main, settings});
    EXPECT_EQ(NetWmName(box), "Quillmere Image convertor");
}

// The program takes no command-line option, Qt's own included: -qwindowtitle does not caption
// the window, and -platform does not take it off the X server.
class WindowCaptionsWithQtOptions : public WindowCaptions {
protected:
    QStringList Arguments() const override
    {
        return {"-qwindowtitle", "Hello", "-platform", "offscreen", "-title", "Hello"};
    }
};

TEST_F(WindowCaptionsWithQtOptions, AreThoseOfTheProgram)
{
    EXPECT_EQ(NetWmName(m_main), "Quillmere Image convertor");
    Keys(Tabs(5) << "space");
    EXPECT_EQ(NetWmName(NewWindow({m_main})), "About");
}

}  // namespace
