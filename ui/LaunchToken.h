// The token a launcher hands over so that the window it brings up may come in front of the
// others, past the desktop's focus-stealing prevention: the Wayland activation token
// (xdg-activation) or the X11 startup-notification id, whose "_TIMEnnn" end is the X server
// time of the user's click. org.freedesktop.Application calls carry it in their platform_data;
// a program started by a launcher finds it in its environment.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>

class QWidget;

struct LaunchToken {
    QString activationToken;
    QByteArray startupId;
    std::uint32_t x11Time = 0;  // 0: none given

    // The token in platform_data ("activation-token", "desktop-startup-id"); values that are
    // not strings are passed over.
    static LaunchToken FromPlatformData(const QVariantMap& platformData);
    // The token this process was started with (XDG_ACTIVATION_TOKEN, DESKTOP_STARTUP_ID). Read
    // it before the application object is made: Qt's X11 plugin takes DESKTOP_STARTUP_ID away.
    static LaunchToken FromEnvironment();
    // platform_data carrying the token.
    QVariantMap ToPlatformData() const;

    bool Empty() const { return activationToken.isEmpty() && startupId.isEmpty(); }
};

// Raises and activates window with token: on Wayland the token goes to Qt's Wayland plugin
// (XDG_ACTIVATION_TOKEN, read when the window asks to be activated); on X11 the window takes
// the startup id (_NET_STARTUP_ID), the launcher's busy feedback is ended, and the activation
// is asked for with the time of the user's click. Main thread.
void BringUp(QWidget* window, const LaunchToken& token);
