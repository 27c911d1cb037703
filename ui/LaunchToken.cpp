#include "LaunchToken.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kActivationTokenKey = "activation-token";
constexpr const char* kStartupIdKey = "desktop-startup-id";
// A startup id ends in "_TIME" and the X server time of the click that launched.
constexpr const char* kTimeMarker = "_TIME";
// _NET_ACTIVE_WINDOW's source indication: a request from an application.
constexpr std::uint32_t kSourceApplication = 1;
// Startup-notification messages travel in client messages of 20 bytes each.
constexpr qsizetype kStartupChunk = 20;

std::uint32_t TimeOf(const QByteArray& startupId)
{
    const qsizetype marker = startupId.lastIndexOf(kTimeMarker);
    if (marker < 0)
        return 0;
    bool number = false;
    const qulonglong time =
        startupId.mid(marker + qsizetype(std::strlen(kTimeMarker))).toULongLong(&number);
    return number && time <= 0xffffffffULL ? static_cast<std::uint32_t>(time) : 0;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (reply)
        atom = reply->atom;
    std::free(reply);
    return atom;
}

// The startup-notification message that ends the launcher's busy feedback for startupId.
void SendStartupRemove(xcb_connection_t* connection, xcb_window_t root, xcb_window_t from,
                       const QByteArray& startupId)
{
    QByteArray quoted = startupId;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    QByteArray message = "remove: ID=\"" + quoted + "\"";
    message.append('\0');
    const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = Atom(connection, "_NET_STARTUP_INFO");
    for (qsizetype at = 0; at < message.size(); at += kStartupChunk) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = from;
        event.type = at == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + at,
                    static_cast<std::size_t>(std::min(kStartupChunk, message.size() - at)));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
}

// Gives the window the startup id and asks the window manager to activate it at the time of
// the launching click; then the launcher's feedback ends.
void ActivateOnX11(QWidget* window, const LaunchToken& token)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    if (!token.startupId.isEmpty())
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id,
                            Atom(connection, "_NET_STARTUP_ID"), Atom(connection, "UTF8_STRING"), 8,
                            static_cast<std::uint32_t>(token.startupId.size()),
                            token.startupId.constData());
    if (token.x11Time != 0) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = Atom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = kSourceApplication;
        event.data.data32[1] = token.x11Time;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
    }
    if (!token.startupId.isEmpty())
        SendStartupRemove(connection, root, id, token.startupId);
    xcb_flush(connection);
}

}  // namespace

LaunchToken LaunchToken::FromPlatformData(const QVariantMap& platformData)
{
    const auto text = [&](const char* key) {
        const QVariant value = platformData.value(QLatin1String(key));
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    LaunchToken token;
    token.activationToken = text(kActivationTokenKey);
    token.startupId = text(kStartupIdKey).toUtf8();
    token.x11Time = TimeOf(token.startupId);
    return token;
}

LaunchToken LaunchToken::FromEnvironment()
{
    LaunchToken token;
    token.activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    token.startupId = qgetenv("DESKTOP_STARTUP_ID");
    token.x11Time = TimeOf(token.startupId);
    return token;
}

QVariantMap LaunchToken::ToPlatformData() const
{
    QVariantMap platformData;
    if (!activationToken.isEmpty())
        platformData.insert(QLatin1String(kActivationTokenKey), activationToken);
    if (!startupId.isEmpty())
        platformData.insert(QLatin1String(kStartupIdKey), QString::fromUtf8(startupId));
    return platformData;
}

void BringUp(QWidget* window, const LaunchToken& token)
{
    const QString platform = QGuiApplication::platformName();
    // Wayland launchers that know only startup ids hand the activation token in that field.
    const QString waylandToken = !token.activationToken.isEmpty()
                                     ? token.activationToken
                                     : QString::fromUtf8(token.startupId);
    if (platform.startsWith(QLatin1String("wayland")) && !waylandToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", waylandToken.toUtf8());
    window->showNormal();
    window->raise();
    window->activateWindow();
    if (platform == QLatin1String("xcb"))
        ActivateOnX11(window, token);
}
