// What a screen reader finds in each window: the windows' accessibility trees, walked through
// QAccessible on the real forms. Every control has a name that says what it does; static
// texts are read as what they show.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "About.h"
#include "DirSel.h"
#include "EndOfJobBoxes.h"
#include "Forms.h"
#include "Settings.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "Unit1.h"
#include "controls/DefaultErrorBox.h"
#include "controls/DriveComboBox.h"

namespace {

struct Node {
    std::string path;  // object names from the window down
    QWidget* widget;   // null for parts of a control, such as the rows of a list
    QAccessible::Role role;
    QString name;
};

void Walk(QAccessibleInterface* node, const std::string& path, std::vector<Node>& nodes)
{
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (!child || child->state().invisible)
            continue;
        QString id = child->object() ? child->object()->objectName() : QString();
        if (id.isEmpty())
            id = QStringLiteral("#%1").arg(i);
        const std::string childPath = path + "/" + id.toStdString();
        nodes.push_back({childPath, qobject_cast<QWidget*>(child->object()), child->role(),
                         child->text(QAccessible::Name)});
        Walk(child, childPath, nodes);
    }
}

std::vector<Node> Tree(QWidget* window)
{
    std::vector<Node> nodes;
    Walk(QAccessible::queryAccessibleInterface(window), window->objectName().toStdString(), nodes);
    return nodes;
}

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override { CreateForms(); }
    void TearDown() override { DestroyForms(); }
};

bool HasWord(const QString& name)
{
    return std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetter(); });
}

TEST_F(AccessibilityTest, EveryControlOfEveryWindowHasAName)
{
    // Names given where the control shows no words of its own; buttons, check boxes and the
    // group box are named by their captions.
    const std::map<std::string, QString> given = {
        {"TDirForm/InDirEdit", "Input directory"},
        {"TDirForm/OutDirEdit", "Output directory"},
        {"TDirForm/InSpeedButton", "Choose the input directory"},
        {"TDirForm/OutSpeedButton", "Choose the output directory"},
        {"TDirForm/NextBitBtn", "Start"},
        {"TDirForm/ProgressBar1", "Conversion progress"},
        {"SettingForm/GroupBox1/TrackBar1", "Compression quality"},
        {"SettingForm/GroupBox1/QualityEdit", "Compression quality in percent"},
        {"TDirSelForm/DirectoryListBox1", "Directory"},
        {"TDirSelForm/DriveComboBox1", "Drive"},
        {"TDirForm/ProgressLabel", "No conversion running"},
        {"AboutBox/Panel1", "Program information"},
        {"AboutBox/Panel1/ProgramIcon", "Program icon"},
    };
    std::map<std::string, QString> found;
    for (QWidget* window : std::vector<QWidget*>{DirForm, AboutBox, DirSelForm, SettingForm}) {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        for (const Node& node : Tree(window)) {
            SCOPED_TRACE(node.path);
            found[node.path] = node.name;
            // Frames only group. Static texts are read as what they show ("%" too), never
            // blank; every other control has words.
            if (!node.widget || node.role == QAccessible::Border || node.role == QAccessible::Pane)
                continue;
            if (node.role == QAccessible::StaticText) {
                EXPECT_FALSE(node.name.trimmed().isEmpty())
                    << '"' << node.name.toStdString() << '"';
                continue;
            }
            EXPECT_TRUE(HasWord(node.name))
                << "role " << node.role << ", name \"" << node.name.toStdString() << '"';
        }
        window->hide();
    }
    for (const auto& [path, name] : given)
        EXPECT_EQ(found[path], name) << path;
}

TEST_F(AccessibilityTest, EachEditOfTheMainWindowIsLabelledByTheLabelBesideIt)
{
    const auto interface = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget);
    };
    const auto related = [](QAccessibleInterface* node, QAccessible::Relation relation) {
        std::vector<QObject*> objects;
        for (const auto& [other, kind] : node->relations(relation))
            objects.push_back(other->object());
        return objects;
    };
    const std::pair<QLabel*, QWidget*> pairs[] = {{DirForm->Label1, DirForm->InDirEdit},
                                                  {DirForm->Label2, DirForm->OutDirEdit}};
    for (const auto& [label, edit] : pairs) {
        SCOPED_TRACE(edit->objectName().toStdString());
        EXPECT_EQ(related(interface(edit), QAccessible::Label), std::vector<QObject*>{label});
        EXPECT_EQ(related(interface(label), QAccessible::Labelled), std::vector<QObject*>{edit});
        // The edits keep their own names; the labels keep their texts.
        EXPECT_EQ(interface(edit)->text(QAccessible::Name), edit->accessibleName());
        EXPECT_EQ(interface(label)->text(QAccessible::Name), label->text());
    }
}

// The tree of the next message box that opens while open() runs (or the event loop is served
// after it), taken while the box is on the screen; the box is then closed.
std::vector<Node> TreeOfNextBox(const std::function<void()>& open)
{
    std::vector<Node> nodes;
    bool taken = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || taken || !box->isVisible())
            return;
        nodes = Tree(box);
        taken = true;
        box->done(QMessageBox::Ok);
    });
    poll.start(10);
    open();
    EXPECT_TRUE(ServeUntil([&] { return taken; }));
    return nodes;
}

TEST_F(AccessibilityTest, EveryPartOfTheEndOfJobBoxesHasAName)
{
    struct Case {
        const char* box;
        std::function<void()> open;
        QString icon;
    };
    const Case cases[] = {
        {"error box",
         [] { DefaultErrorBox::Show(QStringLiteral("Cannot convert /in/a.bmp: broken")); },
         QStringLiteral("Error")},
        {"warning box",
         [] { EndOfJobBoxes::QueueReport(QStringLiteral("1 output file was written twice")); },
         QStringLiteral("Warning")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        const std::vector<Node> nodes = TreeOfNextBox(c.open);
        ASSERT_FALSE(nodes.empty());
        std::map<QAccessible::Role, QString> byRole;
        for (const Node& node : nodes) {
            SCOPED_TRACE(node.path);
            EXPECT_TRUE(HasWord(node.name))
                << "role " << node.role << ", name \"" << node.name.toStdString() << '"';
            byRole[node.role] = node.name;
        }
        EXPECT_EQ(byRole[QAccessible::Graphic], c.icon);
        EXPECT_EQ(byRole[QAccessible::Grouping], QStringLiteral("Buttons"));
        EXPECT_EQ(byRole[QAccessible::PushButton], QStringLiteral("OK"));
    }
}

TEST_F(AccessibilityTest, MainWindowIsAFrameNamedAfterTheApplication)
{
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(DirForm);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);  // a frame to AT-SPI
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Quillmere Image convertor"));
}

TEST_F(AccessibilityTest, DriveSelectorIsNamedDriveWithItsEntryAsValue)
{
    DirSelForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(DirSelForm));
    DriveComboBox* drives = DirSelForm->DriveComboBox1;
    ASSERT_GT(drives->count(), 0);
    QAccessibleInterface* selector = QAccessible::queryAccessibleInterface(drives);
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->role(), QAccessible::ComboBox);
    EXPECT_EQ(selector->text(QAccessible::Name), QStringLiteral("Drive"));
    EXPECT_EQ(selector->text(QAccessible::Value), drives->currentText());
    EXPECT_FALSE(selector->text(QAccessible::Value).isEmpty());
    // The list of entries is its child, and its action opens that list.
    ASSERT_EQ(selector->childCount(), 1);
    EXPECT_EQ(selector->child(0)->object(), drives->view());
    EXPECT_EQ(selector->indexOfChild(selector->child(0)), 0);
    ASSERT_NE(selector->actionInterface(), nullptr);
    selector->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(ServeUntil([&] { return drives->view()->isVisible(); }));
    drives->hidePopup();
    DirSelForm->hide();
}

TEST_F(AccessibilityTest, PercentageLabelIsReadAsWhatItShowsDuringAJob)
{
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(DirForm->ProgressLabel);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(QAccessible::Name), QStringLiteral("No conversion running"));
    test_support::TempDir dir;
    ASSERT_TRUE(WriteBmp(FilePath(dir, "in/a.bmp")));
    QStringList names;
    QObject::connect(DirForm->ProgressBar1, &QProgressBar::valueChanged, DirForm,
                     [&] { names << label->text(QAccessible::Name); });
    DirForm->InDirEdit->setText(FilePath(dir, "in"));
    DirForm->OutDirEdit->setText(QtPath(dir.Path()));
    DirForm->NextBitBtn->click();
    ASSERT_TRUE(ServeUntil([] { return DirForm->NextBitBtn->isEnabled(); }));
    ASSERT_TRUE(ServeUntil([] { return Converter->Finished(); }));
    // The bar moves before the label: each name is the percentage before, the last the idle one.
    EXPECT_EQ(names, (QStringList{"No conversion running", "100%"}));
    EXPECT_EQ(label->text(QAccessible::Name), QStringLiteral("No conversion running"));
}

}  // namespace
