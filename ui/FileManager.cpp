#include "FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStringList>

#include "system/OutputFile.h"

namespace FileManager {
namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

void OpenWithXdgOpen(const std::string& folder)
{
    // The address, not the path: QProcess would re-encode a name that is no valid text.
    QProcess::startDetached(QStringLiteral("xdg-open"), {FileUri(folder)});
}

// Calls method with the address of path; when the call fails, xdg-open opens fallback.
void Show(const char* method, const std::string& path, const std::string& fallback,
          const QString& startupId)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        OpenWithXdgOpen(fallback);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kFileManager), QLatin1String(kFileManagerPath),
                                       QLatin1String(kFileManager), QLatin1String(method));
    call << QStringList{FileUri(path)} << startupId;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         if (answered->isError())
                             OpenWithXdgOpen(fallback);
                     });
}

}  // namespace

QString FileUri(const std::string& path)
{
    return QStringLiteral("file://") +
           QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding("/"));
}

void ShowFolder(const std::string& folder, const QString& startupId)
{
    Show("ShowFolders", folder, folder, startupId);
}

void ShowFile(const std::string& file, const QString& startupId)
{
    Show("ShowItems", file, OutputDirectoryOf(file), startupId);
}

}  // namespace FileManager
