// The QApplication of a GUI test binary, created before the first test and destroyed after the
// last one. Include it in exactly one source file of the binary. The offscreen platform is the
// default, so the binary also runs by itself.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include <memory>

#include "controls/DefaultErrorBox.h"

class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setApplicationDisplayName(QStringLiteral("Quillmere Image convertor"));
    }
    void TearDown() override {
        DefaultErrorBox::SetErrorBoxForTesting({});
        application_.reset();
    }

private:
    int argc_ = 1;
    char name_[16] = "quillmere-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

inline ::testing::Environment* const qtTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);
