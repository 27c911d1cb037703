// main() of the user-interface tests: one QApplication for the whole run, on the offscreen
// platform unless another one is asked for, with the designed fonts where they are installed
// (as the application loads them).
#include <QApplication>

#include <gtest/gtest.h>

#include "controls/WindowFont.h"

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    LoadWindowFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
