// The main window on the real forms: start-up state, layout, the idle and converting states,
// the job's notices, real jobs, and the default error box around every handler.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "About.h"
#include "DeepTree.h"
#include "EndOfJobBoxes.h"
#include "Forms.h"
#include "Settings.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "controls/DefaultErrorBox.h"
#include "controls/Handlers.h"
#include "job/ConvertThread.h"
#include "system/Errors.h"
#include "system/SourceScan.h"

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateForms();
        DefaultErrorBox::SetErrorBoxForTesting([this](const QString& message) {
            boxes_.push_back(message);
            idleAtBox_.push_back(DirForm->NextBitBtn->isEnabled());
            shown_.push_back("error");
        });
        EndOfJobBoxes::SetWarningBoxForTesting([this](const QString& text) {
            warnings_.push_back(text);
            shown_.push_back("warning");
        });
    }

    void TearDown() override
    {
        // A job must not outlive the window it reports to.
        EXPECT_TRUE(WaitForIdle());
        EXPECT_TRUE(ServeUntilLastNotice());
        QCoreApplication::processEvents();
        DefaultErrorBox::SetErrorBoxForTesting({});
        EndOfJobBoxes::SetWarningBoxForTesting({});
        DestroyForms();
    }

    QString Path(const QString& name) const { return FilePath(dir_, name); }
    // The window shown and active, its edits naming in/ with one source and an empty out/.
    void ShowReadyForOneSource()
    {
        ASSERT_TRUE(WriteBmp(Path("in/a.bmp")));
        QDir().mkpath(Path("out"));
        DirForm->InDirEdit->setText(Path("in"));
        DirForm->OutDirEdit->setText(Path("out"));
        DirForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(DirForm));
    }

    static bool Idle() { return DirForm->NextBitBtn->isEnabled(); }
    static bool WaitForIdle() { return ServeUntil(Idle); }

    // Starts a job from the given texts the way a click on Start does.
    static void StartJob(const QString& in, const QString& out)
    {
        DirForm->InDirEdit->setText(in);
        DirForm->OutDirEdit->setText(out);
        DirForm->NextBitBtn->click();
    }

    // The six controls that a job disables, in the order Start disables them.
    static std::vector<QWidget*> SixControls()
    {
        return {DirForm->NextBitBtn, DirForm->SettingsBitBtn, DirForm->InDirEdit,
                DirForm->OutDirEdit, DirForm->InSpeedButton,  DirForm->OutSpeedButton};
    }

    static void ExpectIdle(const QString& label)
    {
        for (QWidget* control : SixControls())
            EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
        EXPECT_TRUE(DirForm->ExitBitBtn->isEnabled());
        EXPECT_TRUE(DirForm->AboutBitBtn->isEnabled());
        EXPECT_EQ(DirForm->ProgressBar1->value(), 0);
        EXPECT_EQ(DirForm->ProgressLabel->text(), label);
    }

    static void ExpectConverting()
    {
        for (QWidget* control : SixControls())
            EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
        EXPECT_TRUE(DirForm->ExitBitBtn->isEnabled());
        EXPECT_TRUE(DirForm->AboutBitBtn->isEnabled());
    }

    test_support::TempDir dir_;
    std::vector<QString> boxes_;
    std::vector<bool> idleAtBox_;
    std::vector<QString> warnings_;
    std::vector<QString> shown_;  // "error" or "warning", in the order the boxes opened
};

TEST_F(MainWindowTest, StartsIdleWithRootTextsAndFocusInInputEdit)
{
    EXPECT_EQ(DirForm->InDirEdit->text(), QStringLiteral("/"));
    EXPECT_EQ(DirForm->OutDirEdit->text(), QStringLiteral("/"));
    ExpectIdle(QStringLiteral("    "));
    EXPECT_EQ(DirForm->ProgressBar1->minimum(), 0);
    EXPECT_EQ(DirForm->ProgressBar1->maximum(), 100);

    EXPECT_EQ(DirForm->windowTitle(), QStringLiteral("Quillmere Image convertor"));
    EXPECT_EQ(DirForm->minimumSize(), QSize(479, 201));
    EXPECT_EQ(DirForm->maximumSize(), QSize(479, 201));
    const Qt::WindowFlags flags = DirForm->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(DirForm->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(DirForm->font().pixelSize(), 11);
    if (WineFontsInstalled()) {
        EXPECT_EQ(QFontInfo(DirForm->font()).family(), QStringLiteral("Tahoma"));
    }
    EXPECT_EQ(DirForm->InSpeedButton->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(DirForm->OutSpeedButton->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(DirForm->NextBitBtn->isDefault() || DirForm->NextBitBtn->autoDefault());

    // Centred on the desktop.
    const QPoint centre = DirForm->screen()->availableGeometry().center();
    EXPECT_LE((DirForm->geometry().center() - centre).manhattanLength(), 2);

    DirForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(DirForm));
    EXPECT_EQ(QApplication::focusWidget(), DirForm->InDirEdit);
}

// Every control of the window: kind, position and size as designed, text at start-up.
struct ControlRow {
    const char* name;
    const char* kind;
    QRect geometry;
    const char* text;
};

const ControlRow kControls[] = {
    {"InDirEdit", "QLineEdit", {103, 37, 314, 21}, "/"},
    {"OutDirEdit", "QLineEdit", {103, 77, 314, 21}, "/"},
    {"Label1", "QLabel", {24, 40, 73, 13}, "Input Directory"},
    {"Label2", "QLabel", {16, 80, 81, 13}, "Output Directory"},
    {"InSpeedButton", "QToolButton", {423, 36, 23, 22}, "..."},
    {"OutSpeedButton", "QToolButton", {423, 77, 23, 22}, "..."},
    {"NextBitBtn", "QPushButton", {371, 120, 75, 25}, "Start"},
    {"ExitBitBtn", "QPushButton", {22, 120, 75, 25}, "Exit"},
    {"SettingsBitBtn", "QPushButton", {280, 120, 75, 25}, "Settings"},
    {"AboutBitBtn", "QPushButton", {120, 120, 75, 25}, "About"},
    {"ProgressBar1", "QProgressBar", {16, 158, 401, 17}, nullptr},
    {"ProgressLabel", "QLabel", {423, 162, 12, 13}, "    "},
};

QString TextOf(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    return {};
}

TEST_F(MainWindowTest, LayoutMatchesTheDesign)
{
    // The stored layout, as Unit1.ui holds it.
    QWidget stored;
    Ui::TDirForm storedForm;
    storedForm.setupUi(&stored);
    EXPECT_EQ(stored.size(), QSize(479, 201));

    std::vector<QRect> placed;
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        auto* storedControl = stored.findChild<QWidget*>(row.name);
        ASSERT_NE(storedControl, nullptr);
        EXPECT_EQ(storedControl->geometry(), row.geometry);

        // The window as it runs: the labels size themselves to their text in whatever font
        // fontconfig chose, the captions keeping the right edge of their text, the percentage
        // its left edge. In the designed font the captions start where the layout puts them.
        auto* control = DirForm->findChild<QWidget*>(row.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->parentWidget(), DirForm);
        EXPECT_TRUE(control->inherits(row.kind));
        if (row.text) {
            EXPECT_EQ(TextOf(control), QString::fromUtf8(row.text));
        }
        const QRect actual = control->geometry();
        if (auto* label = qobject_cast<QLabel*>(control)) {
            EXPECT_EQ(actual.size(), label->sizeHint());
            EXPECT_EQ(actual.top(), row.geometry.top());
            if (QLatin1String(row.name) == QLatin1String("ProgressLabel")) {
                EXPECT_EQ(actual.left(), row.geometry.left());
                EXPECT_LE(actual.bottom(), DirForm->ProgressBar1->geometry().bottom());
            } else {
                const int advance = label->fontMetrics().horizontalAdvance(label->text());
                EXPECT_EQ(actual.left() + advance - 1, row.geometry.right());
                EXPECT_LT(actual.right(), DirForm->InDirEdit->x());
                if (WineFontsInstalled()) {
                    EXPECT_EQ(actual.left(), row.geometry.left());
                }
            }
        } else {
            EXPECT_EQ(actual, row.geometry);
        }
        EXPECT_TRUE(DirForm->rect().contains(actual));
        for (const QRect& other : placed)
            EXPECT_FALSE(actual.intersects(other)) << "overlaps another control";
        placed.push_back(actual);
    }

    // Tab order: the two edits, Start, Exit, Settings, About.
    std::vector<QString> order;
    QWidget* widget = DirForm->InDirEdit;
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            order.push_back(widget->objectName());
        widget = widget->nextInFocusChain();
    } while (widget != DirForm->InDirEdit);
    EXPECT_EQ(order, (std::vector<QString>{"InDirEdit", "OutDirEdit", "NextBitBtn", "ExitBitBtn",
                                           "SettingsBitBtn", "AboutBitBtn"}));
}

TEST_F(MainWindowTest, StartDisablesSixControlsUntilDone)
{
    ASSERT_TRUE(WriteBmp(Path("in/a.bmp")));
    QDir().mkpath(Path("out"));
    StartJob(Path("in"), Path("out"));
    // The job's notices only run once the event loop gets control back.
    ExpectConverting();
    EXPECT_EQ(DirForm->ProgressBar1->value(), 0);
    EXPECT_EQ(DirForm->ProgressLabel->text(), QStringLiteral("    "));
    ASSERT_TRUE(WaitForIdle());
    ExpectIdle(QStringLiteral("  "));
    EXPECT_TRUE(QFileInfo::exists(Path("out/a.jpg")));
    ASSERT_TRUE(ServeUntilNothingFollows());
    EXPECT_TRUE(boxes_.empty());
}

// Sends a key to the window as the keyboard does: to the control that has the focus, or to the
// window itself when none has. The event loop is not served, so that a job cannot end in
// between.
void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* const focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : DirForm, key, modifiers);
}

TEST_F(MainWindowTest, TabMovesOnlyBetweenExitAndAboutWhileConverting)
{
    ASSERT_TRUE(WriteBmp(Path("in/a.bmp")));
    QDir().mkpath(Path("out"));
    DirForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(DirForm));
    ASSERT_EQ(DirForm->focusWidget(), DirForm->InDirEdit);

    StartJob(Path("in"), Path("out"));
    ExpectConverting();
    std::vector<QString> visited;
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab}) {
        Press(key);
        visited.push_back(DirForm->focusWidget() ? DirForm->focusWidget()->objectName() : "");
    }
    for (const QString& name : visited)
        EXPECT_TRUE(name == "ExitBitBtn" || name == "AboutBitBtn") << name.toStdString();
    EXPECT_NE(visited[0], visited[1]);
    EXPECT_NE(visited[1], visited[2]);
    EXPECT_EQ(visited[3], visited[1]);
    ExpectConverting();
    // The user has moved the focus: done leaves it where it is.
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(DirForm->focusWidget()->objectName(), visited.back());
}

// Whichever way Start is pressed, the keys pressed next reach no push button: a second Space
// or Enter must not press Exit and end the program mid-job. Once the job is done, Start has
// the focus again.
TEST_F(MainWindowTest, KeysAfterStartReachNoButtonUntilDoneGivesStartTheFocusBack)
{
    ASSERT_NO_FATAL_FAILURE(ShowReadyForOneSource());

    struct Way {
        const char* name;
        std::function<void()> pressStart;
    };
    const Way ways[] = {
        {"Tab, Tab, Space from the input edit",
         [] {
             DirForm->InDirEdit->setFocus(Qt::MouseFocusReason);
             Press(Qt::Key_Tab);
             Press(Qt::Key_Tab);
             Press(Qt::Key_Space);
         }},
        {"Enter on the focused Start",
         [] {
             DirForm->NextBitBtn->setFocus(Qt::TabFocusReason);
             Press(Qt::Key_Return);
         }},
        {"a mouse click", [] { QTest::mouseClick(DirForm->NextBitBtn, Qt::LeftButton); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.pressStart();
        ExpectConverting();
        EXPECT_EQ(QApplication::focusWidget(), nullptr);
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
            Press(key);
        EXPECT_TRUE(DirForm->isVisible());
        ExpectConverting();
        ASSERT_TRUE(WaitForIdle());
        EXPECT_EQ(QApplication::focusWidget(), DirForm->NextBitBtn);
    }
    EXPECT_TRUE(QFileInfo::exists(Path("out/a.jpg")));
    ASSERT_TRUE(ServeUntilNothingFollows());
    EXPECT_TRUE(boxes_.empty());
}

// Exit and About stay usable during a job: when Start is pressed without taking the focus (as
// an assistive tool's press action does) while one of them has it, the focus stays there.
TEST_F(MainWindowTest, StartPressedWhileExitOrAboutHasTheFocusLeavesItThere)
{
    ASSERT_NO_FATAL_FAILURE(ShowReadyForOneSource());
    for (QWidget* button : {static_cast<QWidget*>(DirForm->ExitBitBtn),
                            static_cast<QWidget*>(DirForm->AboutBitBtn)}) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->setFocus(Qt::TabFocusReason);
        DirForm->NextBitBtn->click();  // a press that does not move the focus
        ExpectConverting();
        EXPECT_EQ(QApplication::focusWidget(), button);
        ASSERT_TRUE(WaitForIdle());
        EXPECT_EQ(QApplication::focusWidget(), button);
    }
    ASSERT_TRUE(ServeUntilNothingFollows());
    EXPECT_TRUE(boxes_.empty());
}

// Enter and the keypad's Enter press the push button that has the focus; in an edit they
// press nothing, as there is no default button.
TEST_F(MainWindowTest, EnterPressesTheFocusedPushButton)
{
    DirForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(DirForm));
    struct Opening {
        QPushButton* button;
        QDialog* dialog;
    };
    for (const Opening& opening :
         {Opening{DirForm->AboutBitBtn, AboutBox}, Opening{DirForm->SettingsBitBtn, SettingForm}}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(opening.button->objectName().toStdString() + " " + std::to_string(key));
            // The offscreen platform has no window manager to give the activation back when a
            // dialog closes.
            DirForm->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(DirForm));
            opening.button->setFocus(Qt::TabFocusReason);
            bool shown = false;
            QTimer::singleShot(0, opening.dialog, [&] {
                shown = opening.dialog->isVisible();
                opening.dialog->close();
            });
            Press(key);  // returns when the modal dialog has closed
            EXPECT_TRUE(shown);
            QCoreApplication::processEvents();
        }
    }
    DirForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(DirForm));
    for (QWidget* edit : std::initializer_list<QWidget*>{DirForm->InDirEdit, DirForm->OutDirEdit}) {
        edit->setFocus(Qt::TabFocusReason);
        Press(Qt::Key_Return);
        EXPECT_TRUE(DirForm->NextBitBtn->isEnabled());  // Start was not pressed
        EXPECT_EQ(QApplication::focusWidget(), edit);
    }
    DirForm->ExitBitBtn->setFocus(Qt::TabFocusReason);
    Press(Qt::Key_Enter);
    EXPECT_FALSE(DirForm->isVisible());
}

// A folder dragged from a file manager arrives as a file:// address with its name's bytes
// percent-encoded; dropping it puts the folder's local path into the edit, dropping a file
// puts the file's folder. The job then gets the path's bytes, even those that are no valid
// text.
QMimeData* UriList(const std::vector<std::string>& paths)
{
    QByteArray list;
    for (const std::string& path : paths)
        list += "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n";
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), list);
    data->setText(QString::fromUtf8(list));
    return data;
}

// Drags data onto widget and drops it there; whether the widget took the drop.
bool Drop(QWidget* widget, QMimeData* data)
{
    const QPoint at = widget->rect().center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    return drop.isAccepted();
}

TEST_F(MainWindowTest, DroppingAFolderOrAFilePutsTheFoldersPathIntoTheEdit)
{
    const std::string root = dir_.Path().string();
    const std::string in = root + "/pictures \xff\xfe";  // not valid UTF-8
    const std::string out = root + "/out";
    ASSERT_EQ(mkdir(in.c_str(), 0700), 0);
    test_support::WriteBmp24(in + "/a.bmp", 8, 8,
                             [](int, int, std::uint8_t* bgr) { bgr[0] = bgr[1] = bgr[2] = 90; });
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(out.c_str())));
    DirForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(DirForm));

    struct Case {
        const char* name;
        DirectoryEdit* edit;
        std::vector<std::string> dropped;
        std::string path;
    };
    const Case cases[] = {
        {"a folder onto the input edit", DirForm->InDirEdit, {in}, in},
        {"a file onto the output edit", DirForm->OutDirEdit, {out + "/"}, out},
        {"a file onto the input edit", DirForm->InDirEdit, {in + "/a.bmp", out}, in},
        {"a file onto the output edit", DirForm->OutDirEdit, {in + "/a.bmp"}, in},
        {"the root", DirForm->OutDirEdit, {"/"}, "/"},
        {"a folder onto the output edit", DirForm->OutDirEdit, {out}, out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMimeData> data(UriList(c.dropped));
        EXPECT_TRUE(Drop(c.edit, data.get()));
        EXPECT_EQ(c.edit->text(), QFile::decodeName(QByteArray::fromStdString(c.path)));
    }

    // What is not a local file is refused and changes nothing.
    auto remote = std::make_unique<QMimeData>();
    remote->setUrls({QUrl(QStringLiteral("https://example.org/pictures/"))});
    EXPECT_FALSE(Drop(DirForm->InDirEdit, remote.get()));
    EXPECT_EQ(DirForm->InDirEdit->text(), QFile::decodeName(QByteArray::fromStdString(in)));

    DirForm->NextBitBtn->click();
    EXPECT_EQ(Converter->InDir, in);
    EXPECT_EQ(Converter->OutDir, out);
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName((out + "/a.jpg").c_str())));
    ASSERT_TRUE(ServeUntilNothingFollows());
    EXPECT_TRUE(boxes_.empty()) << boxes_.front().toStdString();
}

TEST_F(MainWindowTest, ProgressShowsConvertersPercent)
{
    Convert& job = NewConverter(*DirForm);
    for (int percent : {0, 7, 100}) {
        SCOPED_TRACE(percent);
        job.Percent = static_cast<std::uint8_t>(percent);
        DirForm->Progress();
        EXPECT_EQ(DirForm->ProgressBar1->value(), percent);
        EXPECT_EQ(DirForm->ProgressLabel->text(), QString::number(percent) + "%");
        EXPECT_EQ(DirForm->ProgressLabel->size(), DirForm->ProgressLabel->sizeHint());
        EXPECT_EQ(DirForm->ProgressLabel->x(), 423);
    }
}

TEST_F(MainWindowTest, DoneReturnsToIdle)
{
    for (QWidget* control : SixControls())
        control->setEnabled(false);
    NewConverter(*DirForm).Percent = 100;
    DirForm->Progress();
    DirForm->done();
    ExpectIdle(QStringLiteral("  "));
    EXPECT_EQ(DirForm->ProgressLabel->x(), 423);
}

TEST_F(MainWindowTest, JobOverTreeWritesEveryOutputAndTakesSettings)
{
    ASSERT_TRUE(WriteBmp(Path("in/a.bmp"), 40, 30));
    ASSERT_TRUE(WriteBmp(Path("in/sub/b.BMP"), 17, 5));
    ASSERT_TRUE(WriteBmp(Path("in/sub/deeper/c.bmp")));
    QDir().mkpath(Path("out"));
    SettingForm->GreyscaleCheckBox->setChecked(true);
    SettingForm->TrackBar1->setValue(0);

    StartJob(Path("in"), Path("out"));
    EXPECT_TRUE(Converter->Greyscale);
    EXPECT_TRUE(Converter->ProgressiveEncoding);
    EXPECT_FALSE(Converter->Smoothing);
    EXPECT_EQ(Converter->Quality, 0);
    EXPECT_EQ(Converter->InDir, Path("in").toStdString());
    ASSERT_TRUE(WaitForIdle());

    ExpectIdle(QStringLiteral("  "));
    for (const char* name : {"out/a.jpg", "out/b.jpg", "out/c.jpg"}) {
        QImage output(Path(name));
        EXPECT_FALSE(output.isNull()) << name;
        EXPECT_TRUE(output.isGrayscale()) << name;
    }
    EXPECT_EQ(QImage(Path("out/b.jpg")).size(), QSize(17, 5));
    ASSERT_TRUE(ServeUntilNothingFollows());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(MainWindowTest, FailedJobEndsIdleThenShowsOneBoxNamingTheFile)
{
    ASSERT_TRUE(WriteBmp(Path("in/a.bmp")));
    ASSERT_TRUE(WriteBmp(Path("in/b.bmp")));
    QFile broken(Path("in/broken.bmp"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("BM this is not a bitmap");
    broken.close();
    QDir().mkpath(Path("out"));

    StartJob(Path("in"), Path("out"));
    ASSERT_TRUE(WaitForIdle());
    ASSERT_TRUE(ServeUntilNothingFollows());
    ExpectIdle(QStringLiteral("  "));

    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(idleAtBox_[0]);
    const QString& box = boxes_[0];
    EXPECT_TRUE(box.startsWith("Cannot convert " + Path("in/broken.bmp") + ":"))
        << box.toStdString();
    // The sources are converted in the order the directory search gives them; the box counts
    // those written before the broken one.
    const auto written = QDir(Path("out")).entryList({"*.jpg"}, QDir::Files).size();
    const QString count = written == 0   ? QStringLiteral("No file was converted before it.")
                          : written == 1 ? QStringLiteral("1 file was converted before it.")
                                         : QStringLiteral("2 files were converted before it.");
    EXPECT_TRUE(box.endsWith("\n" + count)) << box.toStdString();
}

TEST_F(MainWindowTest, MissingInputDirectoryEndsAsAFailedJob)
{
    QDir().mkpath(Path("out"));
    StartJob(Path("missing"), Path("out"));
    ASSERT_TRUE(WaitForIdle());
    ASSERT_TRUE(ServeUntil([this] { return !boxes_.empty(); }));
    EXPECT_EQ(boxes_, std::vector<QString>{
                          "Cannot read the input directory " + Path("missing") +
                          ":\nNo such file or directory.\nNo file was converted before it."});
    EXPECT_TRUE(idleAtBox_[0]);
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(MainWindowTest, DirectoriesPassedOverAreToldAfterTheFailureBox)
{
    QDir().mkpath(Path("out"));
    QDir().mkpath(Path("in"));
    const test_support::DeepTree tree(QFile::encodeName(Path("in")).toStdString());
    QFile broken(Path("in/broken.bmp"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("BM this is not a bitmap");
    broken.close();

    StartJob(Path("in"), Path("out"));
    ASSERT_TRUE(WaitForIdle());
    ASSERT_TRUE(ServeUntilNothingFollows());
    EXPECT_EQ(shown_, (std::vector<QString>{"error", "warning"}));
    ASSERT_EQ(warnings_.size(), 1u);
    // The path is too long for the system, and for the box: its middle gives way to an ellipsis.
    const QString path = QFile::decodeName(tree.FirstUnreadable().c_str());
    EXPECT_EQ(warnings_[0], "1 directory could not be read, so the bitmaps in it were left out:\n" +
                                path.left(80) + QChar(0x2026) + path.right(80) +
                                "\nFile name too long.");
}

TEST_F(MainWindowTest, OutputsWrittenMoreThanOnceAreToldWithTheirSources)
{
    ASSERT_TRUE(WriteBmp(Path("in/a/x.bmp")));
    ASSERT_TRUE(WriteBmp(Path("in/b/x.bmp")));
    ASSERT_TRUE(WriteBmp(Path("in/y.bmp")));
    QDir().mkpath(Path("out"));
    std::vector<QString> sharing;
    for (const std::string& source :
         ScanBmpFiles(QFile::encodeName(Path("in")).toStdString()).sources.Paths())
        if (source.ends_with("/x.bmp"))
            sharing.push_back(QFile::decodeName(source.c_str()));
    ASSERT_EQ(sharing.size(), 2u);

    StartJob(Path("in"), Path("out"));
    ASSERT_TRUE(WaitForIdle());
    ASSERT_TRUE(ServeUntil([this] { return !warnings_.empty(); }));
    ASSERT_TRUE(ServeUntilNothingFollows());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(warnings_[0],
              "1 output file was written more than once, each source replacing the output of "
              "the one before:\n" +
                  Path("out") + "/x.jpg\nfrom " + sharing[0] + "\nthen " + sharing[1]);
}

TEST_F(MainWindowTest, LinksToDirectoriesThatAreNotFollowedAreTold)
{
    ASSERT_TRUE(WriteBmp(Path("in/a.bmp")));
    ASSERT_TRUE(WriteBmp(Path("elsewhere/b.bmp")));
    QDir().mkpath(Path("out"));
    ASSERT_TRUE(QFile::link(Path("elsewhere"), Path("in/pictures")));

    StartJob(Path("in"), Path("out"));
    ASSERT_TRUE(WaitForIdle());
    ASSERT_TRUE(ServeUntil([this] { return !warnings_.empty(); }));
    ASSERT_TRUE(ServeUntilNothingFollows());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(warnings_[0],
              "1 link to a directory was passed over, since the job does not follow such links:\n" +
                  Path("in/pictures"));
    EXPECT_FALSE(QFileInfo::exists(Path("out/b.jpg")));
}

TEST(EndOfJobBoxes, ReportTextNamesTheLinksNotFollowed)
{
    const struct {
        std::vector<std::string> links;
        const char* text;
    } cases[] = {
        {{"/in/link"},
         "1 link to a directory was passed over, since the job does not follow such links:\n/in/link"},
        {{"/in/a", "/in/b"},
         "2 links to directories were passed over, since the job does not follow such links:\n/in/a\n/in/b"},
        {{"/in/1", "/in/2", "/in/3", "/in/4", "/in/5", "/in/6", "/in/7"},
         "7 links to directories were passed over, since the job does not follow such links:\n"
         "/in/1\n/in/2\n/in/3\n/in/4\n/in/5\nand 2 more"},
    };
    for (const auto& c : cases) {
        JobReport report;
        report.notFollowed = c.links;
        EXPECT_EQ(EndOfJobBoxes::ReportText(report), c.text);
    }
}

TEST(EndOfJobBoxes, ReportTextCountsAndNamesTheFirstOfEach)
{
    JobReport report;
    report.skipped = {{"/in/locked", "Permission denied"}, {"/in/other", "Input/output error"}};
    report.notFollowed = {"/in/link"};
    report.replaced = {{"/out/x.jpg",
                        {"/in/1/x.bmp", "/in/2/x.bmp", "/in/3/x.bmp", "/in/4/x.bmp", "/in/5/x.bmp",
                         "/in/6/x.bmp", "/in/7/x.bmp"}},
                       {"/out/y.jpg", {"/in/1/y.bmp", "/in/2/y.bmp"}}};
    EXPECT_EQ(
        EndOfJobBoxes::ReportText(report),
        "2 directories could not be read, so the bitmaps in them were left out. The first:\n"
        "/in/locked\nPermission denied.\n\n"
        "1 link to a directory was passed over, since the job does not follow such links:\n/in/link\n\n"
        "2 output files were written more than once, each source replacing the output of the one "
        "before. The first:\n/out/x.jpg\nfrom /in/1/x.bmp\nthen /in/2/x.bmp\nthen /in/3/x.bmp\n"
        "then /in/4/x.bmp\nthen /in/5/x.bmp\nthen 2 more sources");
}

// Each kind of warning on its own, and all of them together in the box's order.
TEST(EndOfJobBoxes, ReportTextTellsEachKindOfWarning)
{
    const char* const notDurable =
        "The file system of /out refused to make the outputs durable (Invalid argument). They are "
        "saved, but a power cut soon after the job may lose them.";
    const struct {
        const char* name;
        void (*fill)(JobReport& report);
        std::string text;
    } cases[] = {
        {"a directory not read",
         [](JobReport& report) { report.skipped = {{"/in/locked", "Permission denied"}}; },
         "1 directory could not be read, so the bitmaps in it were left out:\n/in/locked\n"
         "Permission denied."},
        {"an output written twice",
         [](JobReport& report) {
             report.replaced = {{"/out/x.jpg", {"/in/a/x.bmp", "/in/b/x.bmp"}}};
         },
         "1 output file was written more than once, each source replacing the output of the one "
         "before:\n/out/x.jpg\nfrom /in/a/x.bmp\nthen /in/b/x.bmp"},
        {"a temporary file left",
         [](JobReport& report) {
             report.temporariesLeft = {{"/out/.a.jpg.tmp", "Permission denied"}};
         },
         "1 temporary file of the program could not be removed:\n/out/.a.jpg.tmp\n"
         "Permission denied."},
        {"temporary files left, more than are named",
         [](JobReport& report) {
             report.temporariesLeft = {
                 {"/out/.1", "Read-only file system"}, {"/out/.2", "Permission denied"},
                 {"/out/.3", "Permission denied"},     {"/out/.4", "Permission denied"},
                 {"/out/.5", "Permission denied"},     {"/out/.6", "Permission denied"}};
         },
         "6 temporary files of the program could not be removed:\n/out/.1\n/out/.2\n/out/.3\n"
         "/out/.4\n/out/.5\nand 1 more\nRead-only file system."},
        {"outputs not durable",
         [](JobReport& report) { report.notDurable = {{"/out", "Invalid argument"}}; }, notDurable},
        {"outputs not durable in a directory of a long path",
         [](JobReport& report) {
             report.notDurable = {{"/out/" + std::string(200, 'd'), "Input/output error"}};
         },
         "The file system of /out/" + std::string(75, 'd') + "\u2026" + std::string(80, 'd') +
             " refused to make the outputs durable (Input/output error). They are saved, but a "
             "power cut soon after the job may lose them."},
        {"every kind",
         [](JobReport& report) {
             report.skipped = {{"/in/locked", "Permission denied"}};
             report.notFollowed = {"/in/link"};
             report.replaced = {{"/out/x.jpg", {"/in/a/x.bmp", "/in/b/x.bmp"}}};
             report.temporariesLeft = {{"/out/.a.jpg.tmp", "Permission denied"}};
             report.notDurable = {{"/out", "Invalid argument"}};
         },
         std::string("1 directory could not be read, so the bitmaps in it were left out:\n"
                     "/in/locked\nPermission denied.\n\n"
                     "1 link to a directory was passed over, since the job does not follow such "
                     "links:\n/in/link\n\n"
                     "1 output file was written more than once, each source replacing the output "
                     "of the one before:\n/out/x.jpg\nfrom /in/a/x.bmp\nthen /in/b/x.bmp\n\n"
                     "1 temporary file of the program could not be removed:\n/out/.a.jpg.tmp\n"
                     "Permission denied.\n\n") +
             notDurable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobReport report;
        c.fill(report);
        EXPECT_EQ(EndOfJobBoxes::ReportText(report).toStdString(), c.text);
    }
}

TEST_F(MainWindowTest, ReportBoxIsAWarningThatOpensOnceTheFailureBoxIsClosed)
{
    DefaultErrorBox::SetErrorBoxForTesting({});
    EndOfJobBoxes::SetWarningBoxForTesting({});
    struct Seen {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        int buttons;
    };
    std::vector<Seen> seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Only one box is open at a time.
        const QWidgetList windows = QApplication::topLevelWidgets();
        EXPECT_EQ(std::count_if(
                      windows.begin(), windows.end(),
                      [](QWidget* w) { return qobject_cast<QMessageBox*>(w) && w->isVisible(); }),
                  1);
        seen.push_back({box->icon(), box->windowTitle(), box->text(), int(box->buttons().size())});
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    DirForm->JobFailed({"/in/a.bmp", "Bitmap image is not valid", 0});
    JobReport report;
    report.skipped = {{"/in/locked", "Permission denied"}};
    DirForm->JobReported(report);
    ASSERT_TRUE(ServeUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(seen[1].icon, QMessageBox::Warning);
    EXPECT_EQ(seen[1].title, QStringLiteral("Quillmere Image convertor"));
    EXPECT_EQ(seen[1].buttons, 1);
    EXPECT_EQ(seen[1].text, EndOfJobBoxes::ReportText(report));
}

TEST_F(MainWindowTest, StartTakesAnyTextAndStillReturnsToIdle)
{
    struct Case {
        QString in;
        QString out;
        int idleWithinMs;  // a guard against a job that never ends
    };
    // An empty text stands for the root of the file system; with a missing output directory
    // that job ends at the first bitmap it finds, once its scan of the whole file system is
    // over. The job's thread runs at the lowest priority, so on a busy machine that scan takes
    // minutes: its guard is most of the time CTest gives the test.
    const Case cases[] = {{Path("missing"), Path("out"), 120000},
                          {QString(), Path("missing-out"), 420000}};
    QDir().mkpath(Path("out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        StartJob(c.in, c.out);
        ExpectConverting();
        ASSERT_TRUE(ServeUntil(Idle, c.idleWithinMs));
        ExpectIdle(QStringLiteral("  "));
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(QDir(Path("out")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("missing-out")));
}

TEST_F(MainWindowTest, SecondStartTakesTheTextsOfItsOwnMoment)
{
    ASSERT_TRUE(WriteBmp(Path("in1/a.bmp")));
    ASSERT_TRUE(WriteBmp(Path("in2/b.bmp")));
    QDir().mkpath(Path("out"));
    StartJob(Path("in1"), Path("out"));
    Convert* first = Converter;
    ASSERT_TRUE(WaitForIdle());
    StartJob(Path("in2"), Path("out"));
    EXPECT_NE(Converter, first);
    EXPECT_EQ(Converter->InDir, Path("in2").toStdString());
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(QFileInfo::exists(Path("out/a.jpg")));
    EXPECT_TRUE(QFileInfo::exists(Path("out/b.jpg")));
}

// The default error box itself, shown for an exception escaping a connected handler.
struct BoxCase {
    const char* message;
    const char* shown;
};

void PrintTo(const BoxCase& c, std::ostream* out)
{
    *out << '"' << c.message << '"';
}

class ErrorBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ErrorBoxTest, HandlerExceptionReachesTheBoxWithTheFullStopRule)
{
    QWidget window;
    QPushButton button(&window);
    int calls = 0;
    const BoxCase& c = GetParam();
    ConnectHandler(&button, &QPushButton::clicked, &window, [&](QWidget*) {
        ++calls;
        throw Exception(c.message);
    });

    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 1);
        ASSERT_EQ(box->standardButton(buttons[0]), QMessageBox::Ok);
        buttons[0]->click();
    });
    button.click();  // returns once the box has been closed

    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text, QString::fromUtf8(c.shown));
    EXPECT_EQ(title, QStringLiteral("Quillmere Image convertor"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons.size(), 1);
}

const BoxCase kBoxCases[] = {
    {"'x' is not a valid integer value", "'x' is not a valid integer value."},
    {"Cannot open /in/a.bmp.", "Cannot open /in/a.bmp."},
    {"Bitmap image is not valid (bad header)", "Bitmap image is not valid (bad header)"},
    {"Out of memory!", "Out of memory!"},
    {"Quality 100", "Quality 100."},
};

std::string BoxCaseName(const ::testing::TestParamInfo<BoxCase>& info)
{
    static const char* const names[] = {"EndsInLetter", "EndsInFullStop", "EndsInParenthesis",
                                        "EndsInExclamationMark", "EndsInDigit"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Messages, ErrorBoxTest, ::testing::ValuesIn(kBoxCases), BoxCaseName);

}  // namespace
