// The launch token in an org.freedesktop.Application call's platform_data, and the one a
// second program hands over: the keys the desktop uses, and the X server time at the end of a
// startup id.
#include <QVariantMap>

#include <gtest/gtest.h>

#include "LaunchToken.h"

namespace {

TEST(LaunchToken, ReadsTheKeysOfPlatformData)
{
    const struct {
        const char* name;
        QVariantMap platformData;
        const char* activationToken;
        const char* startupId;
        std::uint32_t x11Time;
    } kCases[] = {
        {"a Wayland token", {{"activation-token", "wl-42"}}, "wl-42", "", 0},
        {"an X11 startup id with its time",
         {{"desktop-startup-id", "nautilus-1-host-app-0_TIME123456"}},
         "",
         "nautilus-1-host-app-0_TIME123456",
         123456},
        {"both, as GIO sends them",
         {{"activation-token", "t"}, {"desktop-startup-id", "t"}},
         "t",
         "t",
         0},
        {"a time that is no number", {{"desktop-startup-id", "id_TIMEsoon"}}, "", "id_TIMEsoon", 0},
        {"a time past 32 bits",
         {{"desktop-startup-id", "id_TIME4294967296"}},
         "",
         "id_TIME4294967296",
         0},
        {"values that are no strings",
         {{"activation-token", 7}, {"desktop-startup-id", true}},
         "",
         "",
         0},
        {"nothing", {}, "", "", 0},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        const LaunchToken token = LaunchToken::FromPlatformData(test.platformData);
        EXPECT_EQ(token.activationToken.toStdString(), test.activationToken);
        EXPECT_EQ(token.startupId.toStdString(), test.startupId);
        EXPECT_EQ(token.x11Time, test.x11Time);
        // What a second program hands over reads back the same.
        const LaunchToken handed = LaunchToken::FromPlatformData(token.ToPlatformData());
        EXPECT_EQ(handed.activationToken, token.activationToken);
        EXPECT_EQ(handed.startupId, token.startupId);
    }
}

}  // namespace
