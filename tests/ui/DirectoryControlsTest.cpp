// The drive selector and the directory list on their own, coupled as in the chooser, over a
// temporary tree and a made-up list of drives whose roots lie in it.
#include "DirSelTestSupport.h"

#include "controls/DirectoryListBox.h"
#include "controls/DriveComboBox.h"

#include <QTest>
#include <QVBoxLayout>

using dirsel_test::CurrentDirectory;
using dirsel_test::Text;
using Drives::Drive;
using Drives::DriveKind;

namespace {

class DirectoryControlsTest : public dirsel_test::TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(Text(m_work + "/Delta/sub")));
        m_drives = {{"/", DriveKind::Fixed, {}},
                    {m_work + "/Delta", DriveKind::Ram, {}},
                    {m_root + "/gone", DriveKind::Removable, QStringLiteral("STICK")}};
        m_window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_window.get());
        m_list = new DirectoryListBox(m_window.get());
        m_combo = new DriveComboBox(m_window.get());
        layout->addWidget(m_list);
        layout->addWidget(m_combo);
        m_combo->setDriveReader([this] {
            ++m_reads;
            return m_drives;
        });
        m_combo->setDirList(m_list);
        m_window->resize(300, 400);
    }

    void Show()
    {
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // A choice in the drop-down list, as the user makes it.
    void Choose(int index) { emit m_combo->activated(index); }

    std::vector<Drive> m_drives;
    int m_reads = 0;
    std::unique_ptr<QWidget> m_window;
    DriveComboBox* m_combo = nullptr;
};

// The rows of a directory below the root "/": the way down, then the subdirectories.
TEST_F(DirectoryControlsTest, RowsGoDownFromTheDriveRootThenListSubdirectoriesIgnoringCase)
{
    Show();
    QStringList expected{"/"};
    std::vector<int> depths{0};
    for (const QString& name : Text(m_work).split('/', Qt::SkipEmptyParts)) {
        expected << name;
        depths.push_back(static_cast<int>(depths.size()));
    }
    const int own = static_cast<int>(expected.size()) - 1;
    expected << "alpha"
             << "Beta"
             << "cherry"
             << "Delta"
             << "link";
    depths.insert(depths.end(), 5, own + 1);
    ASSERT_EQ(Rows(), expected);
    for (int i = 0; i < m_list->count(); ++i) {
        EXPECT_EQ(m_list->item(i)->data(DirectoryListBox::kDepthRole).toInt(), depths[i]) << i;
        EXPECT_EQ(m_list->visualItemRect(m_list->item(i)).height(), DirectoryListBox::kRowHeight);
    }
    EXPECT_EQ(m_list->currentRow(), own);
    EXPECT_EQ(m_list->RowPath(own), m_work);
    EXPECT_EQ(m_list->RowPath(own + 2), m_work + "/Beta");
    EXPECT_EQ(m_list->RowPath(0), "/");
    EXPECT_EQ(m_combo->currentIndex(), 0);
    EXPECT_EQ(m_combo->itemText(2), Text(m_root + "/gone [STICK]"));
}

TEST_F(DirectoryControlsTest, ClicksAndArrowsOnlyMoveTheHighlight)
{
    Show();
    const QStringList rows = Rows();
    const int cherry = Row("cherry");
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {},
                      m_list->visualItemRect(m_list->item(cherry)).center());
    EXPECT_EQ(m_list->currentRow(), cherry);
    m_list->setFocus();
    QTest::keyClick(m_list, Qt::Key_Down);
    QTest::keyClick(m_list, Qt::Key_Up);
    QTest::keyClick(m_list, Qt::Key_Up);
    EXPECT_EQ(m_list->currentRow(), Row("Beta"));
    EXPECT_EQ(m_list->Directory(), m_work);
    EXPECT_EQ(CurrentDirectory(), m_work);
    EXPECT_EQ(Rows(), rows);
}

TEST_F(DirectoryControlsTest, OpeningARowMovesTheProcessAndTakesTheDirectoryReadBack)
{
    Show();
    DoubleClick("Beta");
    EXPECT_EQ(CurrentDirectory(), m_work + "/Beta");
    EXPECT_EQ(m_list->Directory(), m_work + "/Beta");
    EXPECT_EQ(Rows().mid(Rows().size() - 3), (QStringList{"tree", "Beta", "inner"}));

    m_list->setFocus();
    m_list->setCurrentRow(Row("inner"));
    QTest::keyClick(m_list, Qt::Key_Return);
    EXPECT_EQ(m_list->Directory(), m_work + "/Beta/inner");

    DoubleClick("tree");
    DoubleClick("link");  // the system reports where the link leads
    EXPECT_EQ(m_list->Directory(), m_work + "/Beta");
    EXPECT_EQ(CurrentDirectory(), m_work + "/Beta");

    DoubleClick("/");
    EXPECT_EQ(m_list->Directory(), "/");
    EXPECT_EQ(CurrentDirectory(), "/");
    EXPECT_EQ(m_list->currentRow(), 0);
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();
}

// Rows are read when the list's directory changes and at the first showing only.
TEST_F(DirectoryControlsTest, OpeningTheListsOwnRowChangesNothing)
{
    Show();
    ASSERT_TRUE(QDir().mkdir(Text(m_work + "/Echo")));
    const QStringList rows = Rows();
    DoubleClick("tree");
    m_list->setFocus();
    QTest::keyClick(m_list, Qt::Key_Enter);
    m_window->hide();
    Show();
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(m_list->Directory(), m_work);
    EXPECT_TRUE(m_errors.isEmpty());
}

TEST_F(DirectoryControlsTest, ARemovedDirectoryGivesOneErrorAndLeavesTheListAsItWas)
{
    Show();
    const QStringList rows = Rows();
    ASSERT_EQ(rmdir((m_work + "/cherry").c_str()), 0);
    DoubleClick("cherry");
    EXPECT_EQ(m_errors, QStringList{Text("Cannot change to directory " + m_work +
                                         "/cherry: No such file or directory")});
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(m_list->currentRow(), Row("cherry"));
    EXPECT_EQ(m_list->Directory(), m_work);
    EXPECT_EQ(CurrentDirectory(), m_work);
}

TEST_F(DirectoryControlsTest, ChoosingADriveGoesToItsRememberedDirectory)
{
    Show();
    DoubleClick("Beta");
    Choose(1);  // first visit: the drive's root
    EXPECT_EQ(CurrentDirectory(), m_work + "/Delta");
    EXPECT_EQ(Rows(), (QStringList{Text(m_work + "/Delta"), "sub"}));
    EXPECT_EQ(m_combo->currentIndex(), 1);
    DoubleClick("sub");
    Choose(1);  // already selected
    EXPECT_EQ(m_list->Directory(), m_work + "/Delta/sub");

    Choose(0);
    EXPECT_EQ(m_list->Directory(), m_work + "/Beta");
    EXPECT_EQ(CurrentDirectory(), m_work + "/Beta");
    Choose(1);
    EXPECT_EQ(m_list->Directory(), m_work + "/Delta/sub");
    Choose(0);
    DoubleClick("Beta");
    DoubleClick("tree");
    DoubleClick("Delta");  // the list enters the other drive; the selector follows
    EXPECT_EQ(m_combo->currentIndex(), 1);
    EXPECT_EQ(Rows(), (QStringList{Text(m_work + "/Delta"), "sub"}));
    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join('\n').toStdString();

    m_window->hide();
    Show();
    EXPECT_EQ(m_reads, 1);
    EXPECT_EQ(m_combo->count(), 3);
}

TEST_F(DirectoryControlsTest, AFailedDriveChangeKeepsTheListAndShowsTheChosenDrive)
{
    Show();
    const QStringList rows = Rows();
    Choose(2);
    EXPECT_EQ(m_errors, QStringList{Text("Cannot change to directory " + m_root +
                                         "/gone: No such file or directory")});
    EXPECT_EQ(m_combo->currentIndex(), 2);
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(m_list->Directory(), m_work);
    EXPECT_EQ(CurrentDirectory(), m_work);

    Choose(2);  // the drive the selector shows
    EXPECT_EQ(m_errors.size(), 1);
    Choose(0);  // the list's own drive works as any other
    EXPECT_EQ(m_combo->currentIndex(), 0);
    EXPECT_EQ(m_list->Directory(), m_work);
    Choose(2);
    EXPECT_EQ(m_errors.size(), 2);
    Choose(1);
    EXPECT_EQ(m_list->Directory(), m_work + "/Delta");
}

// A remembered directory that has been removed is refused once; the drive then starts at its
// root, instead of staying out of reach for the rest of the run.
TEST_F(DirectoryControlsTest, ARemovedRememberedDirectoryIsRefusedOnceThenTheRootIsUsed)
{
    Show();
    Choose(1);
    DoubleClick("sub");
    Choose(0);
    ASSERT_EQ(rmdir((m_work + "/Delta/sub").c_str()), 0);
    Choose(1);
    EXPECT_EQ(m_errors, QStringList{Text("Cannot change to directory " + m_work +
                                         "/Delta/sub: No such file or directory")});
    EXPECT_EQ(m_list->Directory(), m_work);
    Choose(0);
    Choose(1);
    EXPECT_EQ(m_list->Directory(), m_work + "/Delta");
    EXPECT_EQ(m_errors.size(), 1);
}

}  // namespace
