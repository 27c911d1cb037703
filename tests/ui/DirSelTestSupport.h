// What the tests of the directory chooser and its controls share: a temporary directory tree
// that is the process's current directory while a test runs, a recorder in place of the
// default error box, and the rows of the directory list under test, read and double-clicked.
#pragma once

#include "controls/DefaultErrorBox.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <ostream>
#include <string>

#include "TempDir.h"
#include "controls/DirectoryListBox.h"

// Readable failure messages for Qt's strings.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '{' << texts.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace dirsel_test {

// A path as the system gives it, as the controls show it.
inline QString Text(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

inline std::string CurrentDirectory()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// A tree with mixed-case and hidden subdirectories, a plain file and a link to a directory:
//   <root>/tree/{alpha, Beta/inner, cherry, Delta, .hidden, .Config, link -> Beta}, tree/notes.txt
// The test starts with its current directory at <root>/tree and gets its old one back after.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedDirectory = CurrentDirectory();
        // The system reports directories with links resolved.
        m_root = std::filesystem::canonical(m_temporary.Path()).string();
        m_work = m_root + "/tree";
        for (const char* name :
             {"alpha", "Beta", "Beta/inner", "cherry", "Delta", ".hidden", ".Config"})
            ASSERT_TRUE(QDir().mkpath(QFile::decodeName((m_work + "/" + name).c_str())));
        QFile notes(QFile::decodeName((m_work + "/notes.txt").c_str()));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        ASSERT_EQ(symlink("Beta", (m_work + "/link").c_str()), 0);
        ASSERT_EQ(chdir(m_work.c_str()), 0);
        DefaultErrorBox::SetErrorBoxForTesting(
            [this](const QString& message) { m_errors.append(message); });
    }

    void TearDown() override
    {
        DefaultErrorBox::SetErrorBoxForTesting(nullptr);
        ASSERT_EQ(chdir(m_savedDirectory.c_str()), 0);
    }

    // The row that shows text; -1 when there is none.
    int Row(const QString& text) const
    {
        const auto found = m_list->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? -1 : m_list->row(found.front());
    }
    QStringList Rows() const
    {
        QStringList rows;
        for (int i = 0; i < m_list->count(); ++i)
            rows << m_list->item(i)->text();
        return rows;
    }
    // A double-click on the row that shows text, as the mouse makes it.
    void DoubleClick(const QString& text)
    {
        const int row = Row(text);
        ASSERT_GE(row, 0) << text.toStdString();
        const QPoint centre = m_list->visualItemRect(m_list->item(row)).center();
        // The view takes a double-click only on the row the button went down on.
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, centre);
    }

    // The directory list under test; the test sets it.
    DirectoryListBox* m_list = nullptr;
    test_support::TempDir m_temporary;
    std::string m_savedDirectory;
    std::string m_root;
    std::string m_work;
    QStringList m_errors;
};

}  // namespace dirsel_test
