// What a screen reader finds in each window: the windows' accessibility trees, walked through
// QAccessible on the real forms. Every control has a name that says what it does; static
// texts are read as what they show.
#include <QAccessible>
#include <QApplication>
#include <QDialog>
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
        {"AboutBox/Panel1/ProgramIcon", "Program icon"},
    };
    std::map<std::string, QString> found;
    for (QWidget* window : std::vector<QWidget*>{DirForm, AboutBox, DirSelForm, SettingForm}) {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        for (const Node& node : Tree(window)) {
            SCOPED_TRACE(node.path);
            found[node.path] = node.name;
            // Static texts are read as what they show (the percentage label is blank while
            // idle); frames only group.
            if (!node.widget || node.role == QAccessible::StaticText ||
                node.role == QAccessible::Border || node.role == QAccessible::Pane)
                continue;
            if (node.role == QAccessible::ComboBox) {
                // On Linux Qt reads a drop-down list's selected entry as its name and leaves
                // the control's own name to label relations; the name is still given.
                EXPECT_TRUE(HasWord(node.widget->accessibleName()));
                continue;
            }
            EXPECT_TRUE(HasWord(node.name)) << "role " << node.role << ", name \""
                                            << node.name.toStdString() << '"';
        }
        window->hide();
    }
    for (const auto& [path, name] : given)
        EXPECT_EQ(found[path], name) << path;
    EXPECT_EQ(DirSelForm->DriveComboBox1->accessibleName(), QStringLiteral("Drive"));
}

}  // namespace
