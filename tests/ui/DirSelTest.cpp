// The directory chooser as the main window uses it: the real dialog, shown modally from the
// "..." buttons, over a temporary tree that is the process's current directory when the
// windows are created.
#include "DirSelTestSupport.h"

#include "DirSel.h"
#include "Forms.h"
#include "UiTestSupport.h"
#include "Unit1.h"

#include <QFontInfo>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using dirsel_test::CurrentDirectory;
using dirsel_test::Text;

namespace {

class DirSelTest : public dirsel_test::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        CreateForms();
        m_list = DirSelForm->DirectoryListBox1;
        DirForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(DirForm));
    }

    void TearDown() override
    {
        // A job must not outlive the window it reports to.
        EXPECT_TRUE(ServeUntil([] { return DirForm->NextBitBtn->isEnabled(); }));
        EXPECT_TRUE(ServeUntilLastNotice());
        DestroyForms();
        TreeTest::TearDown();
    }

    // Presses a "..." button of the main window and runs whileOpen inside the chooser's modal
    // showing, once it is on the screen and active; whileOpen has to close it.
    void OpenChooser(QAbstractButton* button, const std::function<void()>& whileOpen)
    {
        bool ran = false;
        QTimer::singleShot(0, DirSelForm, [&] {
            ran = true;
            EXPECT_TRUE(QTest::qWaitForWindowActive(DirSelForm));
            whileOpen();
            if (DirSelForm->isVisible()) {
                ADD_FAILURE() << "the chooser is still open";
                DirSelForm->reject();
            }
        });
        button->click();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(DirSelForm->isVisible());
    }
    void OpenForInput(const std::function<void()>& whileOpen)
    {
        OpenChooser(DirForm->InSpeedButton, whileOpen);
    }
    void OpenForOutput(const std::function<void()>& whileOpen)
    {
        OpenChooser(DirForm->OutSpeedButton, whileOpen);
    }

    static void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
    static void Key(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }
};

TEST_F(DirSelTest, FirstOpeningShowsTheStartUpDirectoryWhateverTheEditsHold)
{
    EXPECT_FALSE(DirSelForm->ForInput);
    ASSERT_EQ(chdir("/"), 0);  // the list's directory was taken at creation
    DirForm->InDirEdit->clear();
    QTest::keyClicks(DirForm->InDirEdit, Text(m_work + "/cherry"));
    DirForm->OutDirEdit->setText(QStringLiteral("Beta"));
    OpenForInput([&] {
        EXPECT_EQ(m_list->Directory(), m_work);
        const QStringList rows = Rows();
        const int own = m_list->currentRow();
        EXPECT_EQ(m_list->item(own)->text(), "tree");
        EXPECT_EQ(rows.mid(own + 1), (QStringList{"alpha", "Beta", "cherry", "Delta", "link"}));
        const int ownDepth = m_list->item(own)->data(DirectoryListBox::kDepthRole).toInt();
        for (int row = 0; row <= own; ++row)
            EXPECT_EQ(m_list->item(row)->data(DirectoryListBox::kDepthRole).toInt(), row);
        for (int row = own + 1; row < m_list->count(); ++row)
            EXPECT_EQ(m_list->item(row)->data(DirectoryListBox::kDepthRole).toInt(), ownDepth + 1);
        Click(DirSelForm->OKBitBtn);
    });
    EXPECT_EQ(DirForm->InDirEdit->text(), Text(m_work));
    EXPECT_EQ(DirForm->OutDirEdit->text(), "Beta");
    EXPECT_EQ(CurrentDirectory(), "/");  // nothing was opened
}

TEST_F(DirSelTest, AHighlightedButUnopenedSubdirectoryIsNotWhatOKWrites)
{
    OpenForOutput([&] {
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {},
                          m_list->visualItemRect(m_list->item(Row("cherry"))).center());
        Key(Qt::Key_Down);
        EXPECT_EQ(m_list->currentRow(), Row("Delta"));
        Click(DirSelForm->OKBitBtn);
    });
    EXPECT_EQ(DirForm->OutDirEdit->text(), Text(m_work));
    EXPECT_EQ(DirForm->InDirEdit->text(), "/");
}

TEST_F(DirSelTest, OpeningMovesTheWorkingDirectoryAtOnceAndCancelKeepsTheMove)
{
    OpenForInput([&] {
        DoubleClick("Beta");
        EXPECT_EQ(CurrentDirectory(), m_work + "/Beta");
        Click(DirSelForm->CancelBitBtn);
    });
    EXPECT_EQ(DirForm->InDirEdit->text(), "/");
    EXPECT_EQ(CurrentDirectory(), m_work + "/Beta");
    OpenForInput([&] {
        EXPECT_EQ(m_list->Directory(), m_work + "/Beta");
        DoubleClick("inner");
        DirSelForm->close();  // the caption bar's close button acts as Cancel
    });
    EXPECT_EQ(DirForm->InDirEdit->text(), "/");
    EXPECT_EQ(CurrentDirectory(), m_work + "/Beta/inner");
}

TEST_F(DirSelTest, ChoosingForInputThenOpeningForOutputStartsAtTheSamePlace)
{
    OpenForInput([&] {
        DoubleClick("Delta");
        Click(DirSelForm->OKBitBtn);
    });
    EXPECT_EQ(DirForm->InDirEdit->text(), Text(m_work + "/Delta"));
    DirForm->InDirEdit->setText(QStringLiteral("typed"));
    OpenForOutput([&] {
        EXPECT_EQ(m_list->Directory(), m_work + "/Delta");
        Click(DirSelForm->OKBitBtn);
    });
    EXPECT_EQ(DirForm->OutDirEdit->text(), Text(m_work + "/Delta"));
    EXPECT_EQ(DirForm->InDirEdit->text(), "typed");
}

TEST_F(DirSelTest, OKAtTheRootWritesASlash)
{
    OpenForOutput([&] {
        DoubleClick(Text(m_list->RowPath(0)));
        EXPECT_EQ(m_list->currentRow(), 0);
        Click(DirSelForm->OKBitBtn);
    });
    const QString root = DirForm->OutDirEdit->text();
    EXPECT_TRUE(root == "/" || !root.endsWith('/')) << root.toStdString();
    EXPECT_EQ(root.toStdString(), CurrentDirectory());
}

TEST_F(DirSelTest, ARemovedDirectoryGivesOneErrorBoxAndTheDialogStaysOpen)
{
    OpenForInput([&] {
        const QStringList rows = Rows();
        ASSERT_EQ(rmdir((m_work + "/alpha").c_str()), 0);
        DoubleClick("alpha");
        EXPECT_EQ(m_errors, QStringList{Text("Cannot change to directory " + m_work +
                                             "/alpha: No such file or directory")});
        EXPECT_TRUE(DirSelForm->isVisible());
        EXPECT_EQ(Rows(), rows);
        EXPECT_EQ(m_list->Directory(), m_work);
        DoubleClick("tree");  // its own row: nothing happens
        EXPECT_EQ(m_errors.size(), 1);
        Click(DirSelForm->OKBitBtn);
    });
    EXPECT_EQ(DirForm->InDirEdit->text(), Text(m_work));
    EXPECT_EQ(CurrentDirectory(), m_work);
}

// Esc does nothing, Enter opens in the list and presses the focused button; the focus starts
// on the drive selector and comes back where it was left.
TEST_F(DirSelTest, KeysAndFocus)
{
    OpenForInput([&] {
        EXPECT_EQ(QApplication::focusWidget(), DirSelForm->DriveComboBox1);
        Key(Qt::Key_Escape);
        Key(Qt::Key_Return);  // on the drive selector
        EXPECT_TRUE(DirSelForm->isVisible());
        Key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), m_list);
        m_list->setCurrentRow(Row("Beta"));
        Key(Qt::Key_Return);
        EXPECT_EQ(m_list->Directory(), m_work + "/Beta");
        Key(Qt::Key_Escape);
        EXPECT_TRUE(DirSelForm->isVisible());
        Key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), DirSelForm->OKBitBtn);
        Key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), DirSelForm->CancelBitBtn);
        Key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), DirSelForm->DriveComboBox1);
        Key(Qt::Key_Backtab);
        Key(Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), DirSelForm->OKBitBtn);
        DirSelForm->close();
    });
    EXPECT_EQ(DirForm->InDirEdit->text(), "/");
    OpenForInput([&] {
        EXPECT_EQ(QApplication::focusWidget(), DirSelForm->OKBitBtn)
            << QApplication::focusWidget()->objectName().toStdString();
        Key(Qt::Key_Return);
    });
    EXPECT_EQ(DirForm->InDirEdit->text(), Text(m_work + "/Beta"));
}

// Enter, on the main keys or the keypad, presses the button that has the focus, Cancel as well
// as OK: neither is the dialog's default button, which would take Enter from the other.
TEST_F(DirSelTest, EnterPressesTheButtonThatHasTheFocus)
{
    const struct {
        const char* name;
        bool onOK;  // the focus is on OK, otherwise on Cancel
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"Return on OK", true, Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter on OK", true, Qt::Key_Enter, Qt::KeypadModifier},
        {"Return on Cancel", false, Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter on Cancel", false, Qt::Key_Enter, Qt::KeypadModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirForm->InDirEdit->setText(QStringLiteral("typed"));
        OpenForInput([&] {
            QPushButton* button = c.onOK ? DirSelForm->OKBitBtn : DirSelForm->CancelBitBtn;
            // From the list, as the user comes there.
            m_list->setFocus(Qt::TabFocusReason);
            Key(Qt::Key_Tab);
            if (!c.onOK)
                Key(Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), button);
            QTest::keyClick(button, c.key, c.modifiers);
        });
        EXPECT_EQ(DirForm->InDirEdit->text(), c.onOK ? Text(m_work) : QStringLiteral("typed"));
        EXPECT_EQ(DirForm->OutDirEdit->text(), "/");
    }
}

// The chooser moves the process's working directory, against which a job resolves a relative
// directory text.
TEST_F(DirSelTest, ARelativeInputTextIsResolvedWhereTheChooserWasLeft)
{
    ASSERT_TRUE(WriteBmp(Text(m_work + "/pics/startup.bmp")));
    ASSERT_TRUE(WriteBmp(Text(m_work + "/Beta/pics/chosen.bmp")));
    ASSERT_TRUE(QDir().mkpath(Text(m_root + "/out")));
    OpenForInput([&] {
        DoubleClick("Beta");
        Click(DirSelForm->CancelBitBtn);
    });
    DirForm->InDirEdit->setText(QStringLiteral("pics"));
    DirForm->OutDirEdit->setText(Text(m_root + "/out"));
    DirForm->NextBitBtn->click();
    ASSERT_TRUE(ServeUntil([] { return DirForm->NextBitBtn->isEnabled(); }));
    EXPECT_TRUE(QFile::exists(Text(m_root + "/out/chosen.jpg")));
    EXPECT_FALSE(QFile::exists(Text(m_root + "/out/startup.jpg")));
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

// A directory whose name is no valid text in the locale's encoding: the edit shows it with a
// replacement character, and the job still gets the chosen bytes, until the text is edited.
TEST_F(DirSelTest, AChosenDirectoryReachesTheJobByteForByte)
{
    const std::string in = m_work + "/bad\xff"
                                    "dir";
    const std::string out = m_work + "/out\xfe";
    ASSERT_EQ(mkdir(in.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    test_support::WriteBmp24(in + "/a.bmp", 8, 8,
                             [](int, int, std::uint8_t* bgr) { bgr[0] = bgr[1] = bgr[2] = 200; });
    OpenForInput([&] {
        DoubleClick(Text("bad\xff"
                         "dir"));
        Click(DirSelForm->OKBitBtn);
    });
    OpenForOutput([&] {
        DoubleClick("tree");
        DoubleClick(Text("out\xfe"));
        Click(DirSelForm->OKBitBtn);
    });
    EXPECT_EQ(DirForm->InDirEdit->text(), Text(in));
    EXPECT_TRUE(DirForm->InDirEdit->text().contains(QChar::ReplacementCharacter));

    DirForm->NextBitBtn->click();
    EXPECT_EQ(Converter->InDir, in);
    EXPECT_EQ(Converter->OutDir, out);
    ASSERT_TRUE(ServeUntil([] { return DirForm->NextBitBtn->isEnabled(); }));
    EXPECT_EQ(access((out + "/a.jpg").c_str(), F_OK), 0);
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();

    // Once the user edits the text, the text is what counts.
    DirForm->InDirEdit->setFocus();
    QTest::keyClick(DirForm->InDirEdit, Qt::Key_End);
    QTest::keyClicks(DirForm->InDirEdit, QStringLiteral("/sub"));
    DirForm->NextBitBtn->click();
    EXPECT_EQ(Converter->InDir, QFile::encodeName(Text(in) + "/sub").toStdString());
    EXPECT_EQ(Converter->OutDir, out);
}

TEST_F(DirSelTest, WindowLayout)
{
    EXPECT_EQ(DirSelForm->windowTitle(), "DirSelForm");
    EXPECT_EQ(DirSelForm->size(), QSize(346, 234));
    EXPECT_EQ(DirSelForm->minimumSize(), DirSelForm->maximumSize());
    const Qt::WindowFlags flags = DirSelForm->windowFlags();
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowContextHelpButtonHint));
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    struct Placement {
        QWidget* control;
        QRect geometry;
    };
    const Placement placements[] = {
        {DirSelForm->DriveComboBox1, QRect(8, 192, 225, 19)},
        {DirSelForm->DirectoryListBox1, QRect(8, 8, 225, 178)},
        {DirSelForm->OKBitBtn, QRect(257, 8, 75, 25)},
        {DirSelForm->CancelBitBtn, QRect(257, 56, 75, 25)},
    };
    for (const Placement& placement : placements) {
        EXPECT_EQ(placement.control->geometry(), placement.geometry)
            << placement.control->objectName().toStdString();
        EXPECT_EQ(placement.control->font().family(), "Tahoma");
        if (WineFontsInstalled()) {
            EXPECT_EQ(QFontInfo(placement.control->font()).family(), "Tahoma");
        }
        EXPECT_EQ(placement.control->font().pixelSize(), 11);
    }
    EXPECT_EQ(DirSelForm->OKBitBtn->text(), "OK");
    EXPECT_EQ(DirSelForm->CancelBitBtn->text(), "Cancel");
    EXPECT_FALSE(DirSelForm->OKBitBtn->autoDefault() || DirSelForm->OKBitBtn->isDefault());
    EXPECT_FALSE(DirSelForm->CancelBitBtn->autoDefault() || DirSelForm->CancelBitBtn->isDefault());
    EXPECT_EQ(DirSelForm->DriveComboBox1->dirList(), m_list);
    EXPECT_FALSE(DirSelForm->DriveComboBox1->isEditable());
    EXPECT_EQ(m_list->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST_F(DirSelTest, CentredAtTheFirstShowingThenWhereItWasLeft)
{
    QPoint left;
    OpenForInput([&] {
        const QRect screen = DirSelForm->screen()->availableGeometry();
        EXPECT_LE((DirSelForm->frameGeometry().center() - screen.center()).manhattanLength(), 2);
        left = DirSelForm->pos() + QPoint(40, 30);
        // As the window manager moves it when the user drags the caption bar.
        DirSelForm->windowHandle()->setFramePosition(DirSelForm->frameGeometry().topLeft() +
                                                     QPoint(40, 30));
        QTest::qWait(10);
        EXPECT_EQ(DirSelForm->pos(), left);
        Click(DirSelForm->CancelBitBtn);
    });
    OpenForOutput([&] {
        EXPECT_EQ(DirSelForm->pos(), left);
        Click(DirSelForm->CancelBitBtn);
    });
}

}  // namespace
