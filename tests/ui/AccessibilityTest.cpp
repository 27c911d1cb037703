// What a screen reader finds in each window: the windows' accessibility trees, walked through
// QAccessible on the real forms. Every control has a name that says what it does; static
// texts are read as what they show.
#include <QAccessible>
#include <QApplication>
#include <QAbstractItemView>
#include <QDialog>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "About.h"
#include "DirSel.h"
#include "Forms.h"
#include "Settings.h"
#include "Unit1.h"
#include "UiTestSupport.h"
#include "controls/DriveComboBox.h"

namespace {

struct Node {
    std::string path;  // object names from the window down
    QWidget* widget;  // null for parts of a control, such as the rows of a list
    QAccessible::Role role;
    QString name;
};

void Walk(QAccessibleInterface* node, const std::string& path, std::vector<Node>& nodes) {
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

std::vector<Node> Tree(QWidget* window) {
    std::vector<Node> nodes;
    Walk(QAccessible::queryAccessibleInterface(window), window->objectName().toStdString(), nodes);
    return nodes;
}

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override { CreateForms(); }
    void TearDown() override { DestroyForms(); }
};

bool HasWord(const QString& name) {
    return std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetter(); });
}

TEST_F(AccessibilityTest, EveryControlOfEveryWindowHasAName) {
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
        {"SettingForm/GroupBox1/QualityEdit", "Compression quality"},
        {"TDirSelForm/DirectoryListBox1", "Directory"},
        {"TDirSelForm/DriveComboBox1", "Drive"},
        {"TDirForm/ProgressLabel", "No conversion running"},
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
                EXPECT_FALSE(node.name.trimmed().isEmpty()) << '"' << node.name.toStdString() << '"';
                continue;
            }
            EXPECT_TRUE(HasWord(node.name)) << "role " << node.role << ", name \""
                                            << node.name.toStdString() << '"';
        }
        window->hide();
    }
    for (const auto& [path, name] : given)
        EXPECT_EQ(found[path], name) << path;
}

TEST_F(AccessibilityTest, MainWindowIsAFrameNamedAfterTheApplication) {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(DirForm);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);  // a frame to AT-SPI
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Quillmere Image convertor"));
}

TEST_F(AccessibilityTest, DriveSelectorIsNamedDriveWithItsEntryAsValue) {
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

TEST_F(AccessibilityTest, PercentageLabelIsReadAsWhatItShowsDuringAJob) {
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(DirForm->ProgressLabel);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(QAccessible::Name), QStringLiteral("No conversion running"));
    QTemporaryDir dir;
    ASSERT_TRUE(WriteBmp(dir.filePath("in/a.bmp")));
    QStringList names;
    QObject::connect(DirForm->ProgressBar1, &QProgressBar::valueChanged, DirForm,
                     [&] { names << label->text(QAccessible::Name); });
    DirForm->InDirEdit->setText(dir.filePath("in"));
    DirForm->OutDirEdit->setText(dir.path());
    DirForm->NextBitBtn->click();
    ASSERT_TRUE(ServeUntil([] { return DirForm->NextBitBtn->isEnabled(); }));
    ASSERT_TRUE(ServeUntil([] { return Converter->Finished(); }));
    // The bar moves before the label: each name is the percentage before, the last the idle one.
    EXPECT_EQ(names, (QStringList{"No conversion running", "100%"}));
    EXPECT_EQ(label->text(QAccessible::Name), QStringLiteral("No conversion running"));
}

}  // namespace
