// A notification server for the tests of what the desktop is told (DesktopTest.cpp): on the
// session bus it owns org.freedesktop.Notifications, answers GetCapabilities, Notify and
// CloseNotification, and watches every com.canonical.Unity.LauncherEntry.Update signal. It
// prints one line on standard output for each call and each signal, as it gets them:
//   ready
//   Notify <app_name> <replaces_id> <app_icon> <summary> <body> <desktop-entry hint> <actions> <id>
//   Update <app_uri> <progress, or -> <progress-visible, or ->
//   ShowFolders <uris, joined by spaces> <startup id>       (with --file-manager)
//   ShowItems <uris, joined by spaces> <startup id>         (with --file-manager)
// fields separated by tabs; a newline inside a field is written as "\n". Capabilities are
// "body", "body-markup" and "actions", so the body is expected escaped. A line "click ID" on
// standard input clicks notification ID (ActionInvoked with "default"), "click ID KEY" clicks
// its button KEY, and "token ID TOKEN" sends the activation token of the next click
// (ActivationToken); the recorder ends when standard input closes. With --file-manager it also
// stands in for the desktop's file manager (org.freedesktop.FileManager1).
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <unistd.h>

namespace {

QString Field(QString text)
{
    return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

void PrintLine(const QStringList& fields)
{
    std::printf("%s\n", fields.join(QLatin1Char('\t')).toUtf8().constData());
    std::fflush(stdout);
}

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public slots:
    QStringList GetCapabilities()
    {
        return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int /*expireTimeout*/)
    {
        const uint id = replacesId != 0 ? replacesId : ++lastId_;
        PrintLine({QStringLiteral("Notify"), Field(appName), QString::number(replacesId),
                   Field(appIcon), Field(summary), Field(body),
                   Field(hints.value(QStringLiteral("desktop-entry")).toString()),
                   Field(actions.join(QLatin1Char(','))), QString::number(id)});
        return id;
    }

    void CloseNotification(uint /*id*/) {}

    // The launcher entry's signal, from any sender and any path.
    void Update(const QDBusMessage& signal)
    {
        const QList<QVariant> arguments = signal.arguments();
        if (arguments.size() != 2) {
            PrintLine({QStringLiteral("Update"), QStringLiteral("<malformed>")});
            return;
        }
        const QVariantMap properties = qdbus_cast<QVariantMap>(arguments[1]);
        const auto value = [&](const char* key) {
            const QVariant found = properties.value(QLatin1String(key));
            return found.isValid() ? found.toString() : QStringLiteral("-");
        };
        PrintLine({QStringLiteral("Update"), arguments[0].toString(), value("progress"),
                   value("progress-visible")});
    }

private:
    uint lastId_ = 0;
};

class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public slots:
    void ShowFolders(const QStringList& uris, const QString& startupId)
    {
        PrintLine(
            {QStringLiteral("ShowFolders"), Field(uris.join(QLatin1Char(' '))), Field(startupId)});
    }

    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        PrintLine(
            {QStringLiteral("ShowItems"), Field(uris.join(QLatin1Char(' '))), Field(startupId)});
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "notification-recorder: no session bus\n");
        return 1;
    }
    NotificationServer server;
    FileManager fileManager;
    if (application.arguments().contains(QStringLiteral("--file-manager")) &&
        (!bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                             QDBusConnection::ExportAllSlots) ||
         !bus.registerService(QStringLiteral("org.freedesktop.FileManager1")))) {
        std::fprintf(stderr, "notification-recorder: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    if (!bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                     QStringLiteral("Update"), &server, SLOT(Update(QDBusMessage))) ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification-recorder: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray commands;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        commands.append(buffer, got);
        for (qsizetype end; (end = commands.indexOf('\n')) >= 0; commands.remove(0, end + 1)) {
            const QList<QByteArray> words = commands.left(end).split(' ');
            const bool click = words[0] == "click" && (words.size() == 2 || words.size() == 3);
            const bool token = words[0] == "token" && words.size() == 3;
            if (!click && !token)
                continue;
            QDBusMessage signal = QDBusMessage::createSignal(
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"),
                click ? QStringLiteral("ActionInvoked") : QStringLiteral("ActivationToken"));
            signal << words[1].toUInt()
                   << (words.size() == 3 ? QString::fromUtf8(words[2]) : QStringLiteral("default"));
            bus.send(signal);
        }
    });
    PrintLine({QStringLiteral("ready")});
    return QCoreApplication::exec();
}

#include "NotificationRecorder.moc"
