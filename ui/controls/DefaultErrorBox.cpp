#include "controls/DefaultErrorBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>

#include <exception>
#include <utility>

#include "controls/ApplicationTitle.h"

namespace DefaultErrorBox {
namespace {

std::function<void(const QString&)>& Recorder()
{
    static std::function<void(const QString&)> recorder;
    return recorder;
}

}  // namespace

QString BoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void NameUnnamedParts(QMessageBox& box, const QString& iconName)
{
    // The icon is the label that QMessageBox names qt_msgboxex_icon_label.
    if (auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        icon->setAccessibleName(iconName);
    if (auto* buttons = box.findChild<QDialogButtonBox*>())
        buttons->setAccessibleName(QCoreApplication::translate("DefaultErrorBox", "Buttons"));
}

void Show(const QString& message)
{
    if (Recorder()) {
        Recorder()(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), BoxText(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    NameUnnamedParts(box, QCoreApplication::translate("DefaultErrorBox", "Error"));
    box.exec();
}

void ShowCurrentException()
{
    try {
        throw;
    } catch (const std::exception& error) {
        // Engine messages carry paths as bytes of the file system's encoding.
        Show(QFile::decodeName(error.what()));
    } catch (...) {
        Show(QCoreApplication::translate("DefaultErrorBox", "Unknown error"));
    }
}

void SetErrorBoxForTesting(std::function<void(const QString& message)> recorder)
{
    Recorder() = std::move(recorder);
}

}  // namespace DefaultErrorBox
