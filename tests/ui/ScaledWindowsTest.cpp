// The four windows on scaled screens: real windows under an X server (CTest runs this test
// under xvfb-run), at device pixel ratios 1, 1.25, 1.5 and 2, set the two ways a desktop sets
// them: QT_SCALE_FACTOR, and the Xft.dpi resource that X11 desktops publish (read by Qt from
// the root window). The device pixel ratio of a process is fixed when it starts, so each
// screen is measured by a process of its own: this executable started again as
//   test_scaled_windows --probe
// which shows each window, and prints one line for each text it draws and one for the height of
// the About box's name in pixels of a screen grab:
//   ratio <window> <device pixel ratio>
//   text <window>/<control> <fits: 1 or 0> <face drawn> <face scalable: 1 or 0>
//   ink <device pixel rows of ProductName's letters>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "About.h"
#include "DirSel.h"
#include "Forms.h"
#include "Settings.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "controls/WindowFont.h"

namespace {

// ---- The probe: runs in the scaled process.

void Print(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
}

// Whether the control's text fits the rectangle it is drawn in.
bool TextFits(QWidget* control)
{
    const QFontMetrics metrics(control->font());
    if (auto* label = qobject_cast<QLabel*>(control)) {
        const QRect room = label->contentsRect();
        return metrics.horizontalAdvance(label->text()) <= room.width() &&
               metrics.height() <= room.height();
    }
    if (auto* box = qobject_cast<QCheckBox*>(control))
        return box->sizeHint().width() <= box->width() && metrics.height() <= box->height();
    if (auto* button = qobject_cast<QPushButton*>(control))
        return metrics.horizontalAdvance(button->text()) < button->width() &&
               metrics.height() < button->height();
    if (auto* group = qobject_cast<QGroupBox*>(control))
        return metrics.horizontalAdvance(group->title()) < group->width();
    return true;
}

QString ShownText(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(control))
        return group->title();
    return {};
}

// The rows of device pixels in which the label's letters leave ink, on a grab of the screen.
int InkRows(QWidget* window, QLabel* label)
{
    const QPixmap grab = window->screen()->grabWindow(window->winId());
    const QImage image = grab.toImage();
    const qreal scale = qreal(image.width()) / window->width();
    const QRect area(label->mapTo(window, QPoint()) * scale, label->size() * scale);
    int first = -1;
    int last = -1;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

void ProbeWindow(QWidget* window)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) {
        Print(QStringLiteral("error %1 not shown").arg(window->objectName()));
        return;
    }
    QTest::qWait(100);
    Print(QStringLiteral("ratio %1 %2").arg(window->objectName()).arg(window->devicePixelRatioF()));
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (!control->isVisible() || ShownText(control).trimmed().isEmpty())
            continue;
        const QString face = QFontInfo(control->font()).family();
        Print(QStringLiteral("text %1/%2 %3 %4 %5")
                  .arg(window->objectName(), control->objectName())
                  .arg(TextFits(control) ? 1 : 0)
                  .arg(QString(face).replace(QLatin1Char(' '), QLatin1Char('_')))
                  .arg(QFontDatabase::isSmoothlyScalable(face) ? 1 : 0));
    }
    if (window == AboutBox)
        Print(QStringLiteral("ink %1").arg(InkRows(AboutBox, AboutBox->ProductName)));
    window->hide();
}

int Probe(int argc, char* argv[])
{
    QApplication application(argc, argv);
    LoadWindowFonts();
    CreateForms();
    for (QWidget* window : std::vector<QWidget*>{DirForm, AboutBox, DirSelForm, SettingForm})
        ProbeWindow(window);
    DestroyForms();
    std::fflush(stdout);
    return 0;
}

// ---- The test: runs the probe on each screen.

struct Measured {
    std::map<std::string, double> ratios;  // by window
    struct Text {
        std::string control;
        bool fits;
        std::string face;
        bool scalable;
    };
    std::vector<Text> texts;
    int ink = 0;
    std::string output;
};

std::optional<Measured> RunProbe(const QProcessEnvironment& environment)
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe")});
    if (!probe.waitForFinished(120000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        return std::nullopt;
    Measured measured;
    measured.output = probe.readAllStandardOutput().toStdString();
    for (const QString& line :
         QString::fromStdString(measured.output).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(' ');
        if (fields[0] == "ratio" && fields.size() == 3)
            measured.ratios[fields[1].toStdString()] = fields[2].toDouble();
        else if (fields[0] == "text" && fields.size() == 5)
            measured.texts.push_back({fields[1].toStdString(), fields[2] == "1",
                                      fields[3].toStdString(), fields[4] == "1"});
        else if (fields[0] == "ink" && fields.size() == 2)
            measured.ink = fields[1].toInt();
    }
    return measured;
}

// The root window's resources, as an X11 desktop sets them; empty removes them.
bool SetXResources(const QString& resources)
{
    QStringList arguments{QStringLiteral("-root")};
    if (resources.isEmpty())
        arguments << QStringLiteral("-remove") << QStringLiteral("RESOURCE_MANAGER");
    else
        arguments << QStringLiteral("-format") << QStringLiteral("RESOURCE_MANAGER")
                  << QStringLiteral("8s") << QStringLiteral("-set")
                  << QStringLiteral("RESOURCE_MANAGER") << resources;
    return QProcess::execute(QStringLiteral("xprop"), arguments) == 0;
}

struct Screen {
    const char* name;
    const char* scaleFactor;  // QT_SCALE_FACTOR, or null
    int xftDpi;               // Xft.dpi, or 0
    double ratio;
};

const Screen kScreens[] = {
    {"QT_SCALE_FACTOR=1", "1", 0, 1.0},     {"QT_SCALE_FACTOR=1.25", "1.25", 0, 1.25},
    {"QT_SCALE_FACTOR=1.5", "1.5", 0, 1.5}, {"QT_SCALE_FACTOR=2", "2", 0, 2.0},
    {"Xft.dpi 120", nullptr, 120, 1.25},    {"Xft.dpi 144", nullptr, 144, 1.5},
    {"Xft.dpi 192", nullptr, 192, 2.0},
};

class ScaledWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (CTest runs this test under xvfb-run)";
        ASSERT_EQ(QProcess::execute(QStringLiteral("xprop"), {QStringLiteral("-version")}), 0)
            << "xprop is missing";
    }

    void TearDown() override { SetXResources({}); }

    static std::optional<Measured> Measure(const Screen& screen)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const char* scaling :
             {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
              "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI",
              "QT_USE_PHYSICAL_DPI"})
            environment.remove(QString::fromLatin1(scaling));
        if (screen.scaleFactor)
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"),
                               QString::fromLatin1(screen.scaleFactor));
        // See WindowCaptionsTest.cpp: libxkbcommon-x11 and strict string checks.
        if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                   QStringLiteral(":strict_string_checks=0"));
        if (!SetXResources(screen.xftDpi ? QStringLiteral("Xft.dpi:\t%1\n").arg(screen.xftDpi)
                                         : QString()))
            return std::nullopt;
        return RunProbe(environment);
    }
};

TEST_F(ScaledWindows, EveryTextIsDrawnInAFaceThatScalesAndFitsItsControl)
{
    for (const Screen& screen : kScreens) {
        SCOPED_TRACE(screen.name);
        const auto measured = Measure(screen);
        ASSERT_TRUE(measured) << "the probe failed";
        SCOPED_TRACE(measured->output);
        ASSERT_EQ(measured->ratios.size(), 4u);
        for (const auto& [window, ratio] : measured->ratios)
            EXPECT_DOUBLE_EQ(ratio, screen.ratio) << window;
        ASSERT_FALSE(measured->texts.empty());
        for (const Measured::Text& text : measured->texts) {
            SCOPED_TRACE(text.control + " in " + text.face);
            // The layouts are measured for the designed fonts; a substitute may be wider.
            if (WineFontsInstalled()) {
                EXPECT_TRUE(text.fits);
            }
            // A bitmap face is drawn only where its pixels are the screen's.
            if (screen.ratio != 1.0) {
                EXPECT_TRUE(text.scalable);
            }
        }
    }
}

TEST_F(ScaledWindows, AtRatioTwoTheAboutBoxLettersAreTwiceAsTall)
{
    const auto plain = Measure(kScreens[0]);
    ASSERT_TRUE(plain);
    ASSERT_GT(plain->ink, 5) << plain->output;
    for (const Screen& screen : {kScreens[3], kScreens[6]}) {
        SCOPED_TRACE(screen.name);
        const auto scaled = Measure(screen);
        ASSERT_TRUE(scaled);
        const double growth = double(scaled->ink) / plain->ink;
        EXPECT_GE(growth, 1.7) << plain->ink << " rows at 1, " << scaled->ink << " at 2";
        EXPECT_LE(growth, 2.3) << plain->ink << " rows at 1, " << scaled->ink << " at 2";
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && std::string(argv[1]) == "--probe")
        return Probe(argc, argv);
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
