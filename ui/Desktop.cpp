#include "Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include <unistd.h>

#include "FileManager.h"
#include "controls/ApplicationTitle.h"

namespace Desktop {
namespace {

// The launcher entry's signals come from the application's object path.
constexpr const char* kLauncherPath = QUILLMERE_OBJECT_PATH;
constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The expiry a notification server chooses itself.
constexpr int kServerExpiry = -1;
// Notification urgency "normal".
constexpr uchar kNormalUrgency = 1;
// The action a click on the notification's body invokes.
constexpr const char* kDefaultAction = "default";

QString LauncherUri()
{
    return QStringLiteral("application://%1.desktop").arg(QLatin1String(kDesktopEntry));
}

void SendLauncherUpdate(const QVariantMap& properties)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(
        QLatin1String(kLauncherPath), QLatin1String(kLauncherInterface), QStringLiteral("Update"));
    update << LauncherUri() << properties;
    bus.send(update);
}

QDBusMessage NotificationsCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QLatin1String(kNotifications),
                                          QLatin1String(kNotificationsPath),
                                          QLatin1String(kNotifications), method);
}

// The program's last notification: its id, which the next one replaces, and what a click on
// it does. The server tells of the click with its ActionInvoked signal.
class LastNotification : public QObject {
    Q_OBJECT

public:
    static LastNotification& Get()
    {
        static auto* last = new LastNotification(QCoreApplication::instance());
        return *last;
    }

    uint id = 0;
    std::function<void()> clicked;
    NotificationAction action;

    // Listens for clicks, once the bus is there.
    void Listen(QDBusConnection& bus)
    {
        if (listening_)
            return;
        const auto listen = [&](const char* signal, const char* slot) {
            return bus.connect(QLatin1String(kNotifications), QLatin1String(kNotificationsPath),
                               QLatin1String(kNotifications), QLatin1String(signal), this, slot);
        };
        listening_ = listen("ActionInvoked", SLOT(ActionInvoked(uint, QString)));
        // Servers that give the click an activation token send it just before the click.
        listen("ActivationToken", SLOT(ActivationToken(uint, QString)));
    }

public slots:
    void ActivationToken(uint invoked, const QString& token)
    {
        if (invoked == id)
            token_ = token;
    }

    void ActionInvoked(uint invoked, const QString& key)
    {
        if (invoked != id)
            return;
        const QString token = std::exchange(token_, QString());
        if (key == QLatin1String(kDefaultAction) && clicked) {
            // Qt's Wayland plugin hands the token on when the window asks to be activated.
            if (!token.isEmpty() && QGuiApplication::platformName().startsWith(u"wayland"))
                qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
            clicked();
        } else if (!key.isEmpty() && key == action.key && action.run) {
            action.run(token);
        }
    }

private:
    using QObject::QObject;
    bool listening_ = false;
    QString token_;
};

// Runs then with the reply of call once it comes; a call that fails (no server, no bus) runs
// nothing.
template <typename Then>
void WhenAnswered(QDBusConnection& bus, const QDBusMessage& call, Then then)
{
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [then](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         if (!answered->isError())
                             then(answered->reply());
                     });
}

}  // namespace

TaskbarProgress::TaskbarProgress(QObject* parent) : QObject(parent)
{
    interval_.setSingleShot(true);
    interval_.setInterval(kProgressIntervalMs);
    connect(&interval_, &QTimer::timeout, this, &TaskbarProgress::SendWaiting);
}

void TaskbarProgress::Show(double fraction)
{
    waiting_ = fraction;
    if (!interval_.isActive())
        SendWaiting();
}

void TaskbarProgress::Hide()
{
    interval_.stop();
    waiting_ = -1;
    SendLauncherUpdate({{QStringLiteral("progress-visible"), false}});
}

void TaskbarProgress::SendWaiting()
{
    if (waiting_ < 0)
        return;
    SendLauncherUpdate(
        {{QStringLiteral("progress"), waiting_}, {QStringLiteral("progress-visible"), true}});
    waiting_ = -1;
    interval_.start();
}

void Notify(const QString& summary, const QString& body, std::function<void()> clicked,
            NotificationAction action)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    LastNotification::Get().Listen(bus);
    // Servers that read markup take "&" and "<" in a path for its start.
    WhenAnswered(bus, NotificationsCall(QStringLiteral("GetCapabilities")),
                 [summary, body, clicked, action](const QDBusMessage& capabilities) {
                     const bool markup = !capabilities.arguments().isEmpty() &&
                                         capabilities.arguments().front().toStringList().contains(
                                             QStringLiteral("body-markup"));
                     QDBusMessage notify = NotificationsCall(QStringLiteral("Notify"));
                     const QVariantMap hints = {
                         {QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry)},
                         {QStringLiteral("urgency"), QVariant::fromValue(kNormalUrgency)},
                     };
                     QStringList actions = {QLatin1String(kDefaultAction),
                                            QCoreApplication::translate("Desktop", "Show")};
                     if (!action.key.isEmpty())
                         actions << action.key << action.label;
                     notify << ApplicationTitle() << LastNotification::Get().id
                            << QString::fromLatin1(kDesktopEntry) << summary
                            << (markup ? body.toHtmlEscaped() : body) << actions << hints
                            << kServerExpiry;
                     // Until the server's answer names the new notification, a click may
                     // come for either (the new one replaces the last under its id, and the
                     // answer and the click may be handled in either order): it does nothing.
                     LastNotification::Get().clicked = nullptr;
                     LastNotification::Get().action = {};
                     QDBusConnection connection = QDBusConnection::sessionBus();
                     WhenAnswered(connection, notify, [clicked, action](const QDBusMessage& sent) {
                         if (sent.arguments().isEmpty())
                             return;
                         LastNotification::Get().id = sent.arguments().front().toUInt();
                         LastNotification::Get().clicked = clicked;
                         LastNotification::Get().action = action;
                     });
                 });
}

namespace {

// path as an absolute path: a relative one is taken from the current directory.
std::string Absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    const std::unique_ptr<char, decltype(&std::free)> current(getcwd(nullptr, 0), &std::free);
    return current ? std::string(current.get()) + "/" + path : path;
}

}  // namespace

JobEndNotice::JobEndNotice(QObject* parent) : QObject(parent) {}

void JobEndNotice::Started(const std::string& outputDirectory)
{
    if (waiting_)
        Send();
    outputDirectory_ = QDir::cleanPath(QFile::decodeName(Absolute(outputDirectory).c_str()));
    // Outputs are named by appending "/name.jpg" to the directory: an empty one is the root.
    outputFolder_ = outputDirectory.empty() ? std::string(1, '/') : Absolute(outputDirectory);
    converted_ = 0;
    failed_ = false;
    failure_.clear();
    failedSource_.clear();
    warnings_ = 0;
}

void JobEndNotice::Ended(bool unseen)
{
    if (unseen)
        waiting_ = true;
}

void JobEndNotice::LastNotice()
{
    if (waiting_)
        Send();
}

void JobEndNotice::Failed(const QString& what, std::size_t converted, const std::string& source)
{
    failed_ = true;
    failure_ = what;
    converted_ = converted;
    failedSource_ = source.empty() ? std::string() : Absolute(source);
}

QString JobEndNotice::Summary() const
{
    return failed_ ? tr("Conversion failed") : tr("Conversion finished");
}

QString JobEndNotice::Body() const
{
    // Numbers past what a translation's plural rule takes are no count a job reaches.
    const auto count = [](std::size_t n) {
        return static_cast<int>(std::min<std::size_t>(n, std::numeric_limits<int>::max()));
    };
    QStringList lines;
    if (failed_)
        lines << failure_;
    // The plural forms, English ones included, come from the program's catalogues.
    if (converted_ == 0)
        lines << (failed_ ? tr("No file was converted before it.") : tr("No file was converted."));
    else if (failed_)
        lines << tr("%n file(s) were converted into %1 before it.", nullptr, count(converted_))
                     .arg(outputDirectory_);
    else
        lines << tr("%n file(s) were converted into %1.", nullptr, count(converted_))
                     .arg(outputDirectory_);
    if (warnings_ > 0)
        lines << tr("%n warning(s) shown in the program's window.", nullptr, count(warnings_));
    return lines.join(QLatin1Char('\n'));
}

void JobEndNotice::Send()
{
    waiting_ = false;
    NotificationAction action;
    if (!failed_)
        action = {QLatin1String(kOpenOutputFolderAction), tr("Open the output folder"),
                  [folder = outputFolder_](const QString& token) {
                      FileManager::ShowFolder(folder, token);
                  }};
    else if (!failedSource_.empty())
        action = {
            QLatin1String(kShowFailedFileAction), tr("Show the file"),
            [file = failedSource_](const QString& token) { FileManager::ShowFile(file, token); }};
    Notify(Summary(), Body(), clicked_, action);
}

}  // namespace Desktop

#include "Desktop.moc"
