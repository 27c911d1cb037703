// What the tests of the directory chooser and its controls share: the application object, a
// temporary directory tree that is also the process's current directory while a test runs, and
// a recorder in place of the default error box.
#pragma once

#include "controls/DefaultErrorBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <climits>
#include <string>
#include <vector>

#include <ostream>

// Readable failure messages for Qt's strings.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{' << texts.join(QStringLiteral(", ")).toStdString() << '}';
}

namespace dirsel_test {

// The application object lives from before the first test to after the last one, and is gone
// before the toolkit's own static objects are; listing the tests creates none, so listing
// needs no display.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_application.reset(); }

private:
    int m_argc = 1;
    char m_name[12] = "dirsel-test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

inline ::testing::Environment* const kApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

inline std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// A tree with mixed-case and hidden subdirectories, a plain file and a link to a directory:
//   <root>/work/{alpha, Beta/inner, cherry, Delta, .hidden, .Config, link -> Beta}, work/notes.txt
// The test starts with its current directory at <root>/work and gets its old one back after.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedDirectory = CurrentDirectory();
        ASSERT_TRUE(m_temporary.isValid());
        // The system reports directories with links resolved.
        m_root = QFile::encodeName(QDir(m_temporary.path()).canonicalPath()).toStdString();
        m_work = m_root + "/work";
        for (const char* name : {"alpha", "Beta", "Beta/inner", "cherry", "Delta", ".hidden",
                                 ".Config"})
            ASSERT_TRUE(QDir().mkpath(QFile::decodeName((m_work + "/" + name).c_str())));
        QFile notes(QFile::decodeName((m_work + "/notes.txt").c_str()));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        ASSERT_EQ(symlink("Beta", (m_work + "/link").c_str()), 0);
        ASSERT_EQ(chdir(m_work.c_str()), 0);
        DefaultErrorBox::SetErrorBoxForTesting(
            [this](const QString& message) { m_errors.append(message); });
    }

    void TearDown() override {
        DefaultErrorBox::SetErrorBoxForTesting(nullptr);
        ASSERT_EQ(chdir(m_savedDirectory.c_str()), 0);
    }

    QTemporaryDir m_temporary;
    std::string m_savedDirectory;
    std::string m_root;
    std::string m_work;
    QStringList m_errors;
};

}  // namespace dirsel_test
