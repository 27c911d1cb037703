#include "Activation.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <cstdio>

#include "Unit1.h"
#include "controls/DirectoryEdit.h"

namespace Activation {
namespace {

constexpr const char* kApplicationInterface = "org.freedesktop.Application";
// How long a second start waits for the program that has the name to answer Activate. A
// program at work answers from its event loop within milliseconds (the loop also runs inside
// its dialogs and between a job's notices); one still starting answers once its windows are
// made, well within this. An owner that has not answered by then is hung or stopped: the new
// start runs on its own at once instead of freezing for the bus's default of 25 seconds.
constexpr int kHandOverTimeoutMs = 3000;

// org.freedesktop.Application on the main window. Its slots run on the main thread, from the
// event loop (also inside a modal dialog).
class ApplicationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    using QObject::QObject;

public slots:
    void Activate(const QVariantMap& platformData)
    {
        BringUpMainWindow(LaunchToken::FromPlatformData(platformData));
    }

    void Open(const QStringList& uris, const QVariantMap& platformData)
    {
        // The edits are enabled while the window is idle; a job's run leaves them as they are.
        if (DirForm && DirForm->InDirEdit->isEnabled() && !uris.isEmpty()) {
            QString why;
            const std::string folder = FolderOfUri(uris.front(), why);
            if (folder.empty()) {
                // The windows get no text of their own for it: the caller and the journal do.
                std::fprintf(stderr, "quillmere-convertor: %s\n", why.toLocal8Bit().constData());
                sendErrorReply(QDBusError::InvalidArgs, why);
            } else {
                DirForm->InDirEdit->SetPath(folder);
            }
        }
        BringUpMainWindow(LaunchToken::FromPlatformData(platformData));
    }

    void ActivateAction(const QString& name, const QVariantList& /*parameter*/,
                        const QVariantMap& /*platformData*/)
    {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("The program has no action %1").arg(name));
    }
};

}  // namespace

std::string FolderOfUri(const QString& uri, QString& why)
{
    const std::string folder = DirectoryEdit::DirectoryOfUrl(QUrl(uri));
    if (folder.empty())
        why = QStringLiteral("Cannot open %1: it is no local file or folder").arg(uri);
    return folder;
}

void BringUpMainWindow(const LaunchToken& token)
{
    if (!DirForm)
        return;
    BringUp(DirForm, token);
    // A modal dialog keeps the input; it comes up in front of the main window.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != DirForm)
        BringUp(modal, {});
}

Start ClaimBusName(const LaunchToken& launch)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Start::Alone;
    // The object first: a caller who sees the name finds the interface behind it.
    const QString path = QLatin1String(kObjectPath);
    if (!bus.objectRegisteredAt(path))
        bus.registerObject(path, new ApplicationService(QCoreApplication::instance()),
                           QDBusConnection::ExportAllSlots);
    if (bus.registerService(QLatin1String(kBusName)))
        return Start::Owned;
    QDBusMessage activate = QDBusMessage::createMethodCall(
        QLatin1String(kBusName), QLatin1String(kObjectPath), QLatin1String(kApplicationInterface),
        QStringLiteral("Activate"));
    activate << launch.ToPlatformData();
    const QDBusMessage answer = bus.call(activate, QDBus::Block, kHandOverTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return Start::HandedOver;
    // The owner did not answer in time: this program runs on its own, with a window of its own
    // and without the name.
    delete bus.objectRegisteredAt(path);
    return Start::Alone;
}

}  // namespace Activation

#include "Activation.moc"
