#include "Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "ConvertedFiles.h"
#include "controls/ApplicationTitle.h"

namespace Desktop {
namespace {

constexpr const char* kLauncherPath = "/org/quillmere/Convertor";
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

    // Listens for clicks, once the bus is there.
    void Listen(QDBusConnection& bus)
    {
        if (listening_)
            return;
        listening_ = bus.connect(QLatin1String(kNotifications), QLatin1String(kNotificationsPath),
                                 QLatin1String(kNotifications), QStringLiteral("ActionInvoked"),
                                 this, SLOT(ActionInvoked(uint, QString)));
    }

public slots:
    void ActionInvoked(uint invoked, const QString& action)
    {
        if (invoked == id && action == QLatin1String(kDefaultAction) && clicked)
            clicked();
    }

private:
    using QObject::QObject;
    bool listening_ = false;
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

void Notify(const QString& summary, const QString& body, std::function<void()> clicked)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    LastNotification::Get().Listen(bus);
    // Servers that read markup take "&" and "<" in a path for its start.
    WhenAnswered(bus, NotificationsCall(QStringLiteral("GetCapabilities")),
                 [summary, body, clicked](const QDBusMessage& capabilities) {
                     const bool markup = !capabilities.arguments().isEmpty() &&
                                         capabilities.arguments().front().toStringList().contains(
                                             QStringLiteral("body-markup"));
                     QDBusMessage notify = NotificationsCall(QStringLiteral("Notify"));
                     const QVariantMap hints = {
                         {QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry)},
                         {QStringLiteral("urgency"), QVariant::fromValue(kNormalUrgency)},
                     };
                     const QStringList actions = {QLatin1String(kDefaultAction),
                                                  QCoreApplication::translate("Desktop", "Show")};
                     notify << ApplicationTitle() << LastNotification::Get().id
                            << QString::fromLatin1(kDesktopEntry) << summary
                            << (markup ? body.toHtmlEscaped() : body) << actions << hints
                            << kServerExpiry;
                     QDBusConnection connection = QDBusConnection::sessionBus();
                     WhenAnswered(connection, notify, [clicked](const QDBusMessage& sent) {
                         if (sent.arguments().isEmpty())
                             return;
                         LastNotification::Get().id = sent.arguments().front().toUInt();
                         LastNotification::Get().clicked = clicked;
                     });
                 });
}

JobEndNotice::JobEndNotice(QObject* parent) : QObject(parent) {}

void JobEndNotice::Started(const QString& outputDirectory)
{
    if (waiting_)
        Send();
    outputDirectory_ = outputDirectory;
    converted_ = 0;
    failed_ = false;
    failure_.clear();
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

void JobEndNotice::Failed(const QString& what, std::size_t converted)
{
    failed_ = true;
    failure_ = what;
    converted_ = converted;
}

QString JobEndNotice::Summary() const
{
    return failed_ ? tr("Conversion failed") : tr("Conversion finished");
}

QString JobEndNotice::Body() const
{
    QStringList lines;
    if (failed_)
        lines << failure_;
    lines << ConvertedFilesSentence(converted_, failed_, outputDirectory_);
    if (warnings_ == 1)
        lines << tr("1 warning is shown in the program's window.");
    else if (warnings_ > 1)
        lines
            << tr("%1 warnings are shown in the program's window.").arg(QString::number(warnings_));
    return lines.join(QLatin1Char('\n'));
}

void JobEndNotice::Send()
{
    waiting_ = false;
    Notify(Summary(), Body(), clicked_);
}

}  // namespace Desktop

#include "Desktop.moc"
