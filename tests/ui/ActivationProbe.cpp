// Loaded with LD_PRELOAD into the program that the test bus starts for activation_test.sh
// (never part of the product). On the program's own session-bus connection it serves
// org.quillmere.TestProbe at /org/quillmere/TestProbe, which tells the test what the main
// window's edits hold and starts a job as a click on Start would:
//   Edits() -> [input text, output text, "enabled" or "disabled" (the input edit)]
//   StartJob(input, output): types both texts into the edits and clicks Start
#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QLineEdit>
#include <QStringList>

namespace {

template <typename Control>
Control* Find(const char* name)
{
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->objectName() == QLatin1String(name))
            if (auto* control = qobject_cast<Control*>(widget))
                return control;
    return nullptr;
}

class Probe : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quillmere.TestProbe")

public:
    using QObject::QObject;

public slots:
    QStringList Edits()
    {
        QLineEdit* in = Find<QLineEdit>("InDirEdit");
        QLineEdit* out = Find<QLineEdit>("OutDirEdit");
        if (!in || !out)
            return {QStringLiteral("<no main window>")};
        return {in->text(), out->text(),
                in->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled")};
    }

    void StartJob(const QString& input, const QString& output)
    {
        QLineEdit* in = Find<QLineEdit>("InDirEdit");
        QLineEdit* out = Find<QLineEdit>("OutDirEdit");
        QAbstractButton* start = Find<QAbstractButton>("NextBitBtn");
        if (!in || !out || !start)
            return;
        in->setText(input);
        out->setText(output);
        start->click();
    }
};

void StartProbe()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject(QStringLiteral("/org/quillmere/TestProbe"), new Probe(qApp),
                       QDBusConnection::ExportAllSlots);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)

#include "ActivationProbe.moc"
