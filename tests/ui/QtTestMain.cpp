// main() of the user-interface tests: one QApplication for the whole run, on the offscreen
// platform unless another one is asked for, with the designed fonts where they are installed
// (as the application loads them). The tests never reach the desktop of whoever runs them: the
// session bus is pointed nowhere, except for the desktop test, which brings a bus of its own.
#include <QApplication>

#include <gtest/gtest.h>

#include "Session.h"
#include "controls/WindowFont.h"

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QUILLMERE_TEST_BUS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-test-bus");
    QApplication application(argc, argv);
    LoadWindowFonts();
    // The notification's texts in the language of the test's locale, as the program loads them.
    LoadDesktopTranslations();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
