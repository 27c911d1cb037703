// Loaded into the real application with LD_PRELOAD by SessionTest.cpp. Once a window of
// the application has been exposed, it prints what the user reads, one line each, and ends
// the application:
//   layout LeftToRight|RightToLeft     the application's layout direction
//   text CLASS/OBJECT/WIDGET PROPERTY "TEXT"
//                                      every text of every window: captions, labels, buttons,
//                                      edits, list and combo box entries, accessible names
//                                      and descriptions, tool tips
//   menu "TEXT"                        each entry of the input edit's context menu
//   button "TEXT"                      the OK button of a message box
// (The waiting for the window and the end are WindowProbe.h's.)
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "WindowProbe.h"

namespace {

void Print(const char* kind, const QString& what, const QString& text)
{
    std::printf("%s %s\"%s\"\n", kind, what.isEmpty() ? "" : (what + ' ').toUtf8().constData(),
                text.toUtf8().constData());
}

void PrintTexts(QWidget* window)
{
    const QString windowName =
        QStringLiteral("%1/%2").arg(window->metaObject()->className(), window->objectName());
    QList<QWidget*> widgets{window};
    widgets += window->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        const QString where = windowName + '/' + widget->objectName();
        auto print = [&](const char* property, const QString& text) {
            if (!text.isEmpty())
                Print("text", where + ' ' + property, text);
        };
        if (widget->isWindow())
            print("windowTitle", widget->windowTitle());
        if (auto* label = qobject_cast<QLabel*>(widget))
            print("text", label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            print("text", button->text());
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            print("text", edit->text());
        if (auto* group = qobject_cast<QGroupBox*>(widget))
            print("title", group->title());
        if (auto* list = qobject_cast<QListWidget*>(widget))
            for (int row = 0; row < list->count(); ++row)
                print("item", list->item(row)->text());
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            for (int index = 0; index < combo->count(); ++index)
                print("item", combo->itemText(index));
        print("accessibleName", widget->accessibleName());
        print("accessibleDescription", widget->accessibleDescription());
        print("toolTip", widget->toolTip());
    }
}

void Report()
{
    std::printf("layout %s\n", QGuiApplication::layoutDirection() == Qt::RightToLeft
                                   ? "RightToLeft"
                                   : "LeftToRight");
    QList<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->parentWidget() == nullptr && !widget->objectName().isEmpty())
            windows << widget;
    std::sort(windows.begin(), windows.end(),
              [](QWidget* a, QWidget* b) { return a->objectName() < b->objectName(); });
    for (QWidget* window : windows)
        PrintTexts(window);
    for (QWidget* window : windows)
        if (auto* edit = window->findChild<QLineEdit*>(QStringLiteral("InDirEdit"))) {
            std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    Print("menu", QString(), action->text());
        }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("caption"), QStringLiteral("message"),
                    QMessageBox::Ok);
    Print("button", QString(), box.button(QMessageBox::Ok)->text());
    std::fflush(stdout);
}

// Runs inside the application object's constructor.
void StartProbe()
{
    window_probe::ReportOnceAWindowIsExposed(Report);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
