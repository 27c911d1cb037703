#include "controls/DefaultErrorBox.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <exception>

QString ApplicationTitle() {
    return QStringLiteral("Quillmere Image convertor");
}

namespace DefaultErrorBox {
namespace {

std::function<void(const QString&)>& Recorder() {
    static std::function<void(const QString&)> recorder;
    return recorder;
}

}  // namespace

QString BoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void Show(const QString& message) {
    if (Recorder()) {
        Recorder()(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), BoxText(message),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void ShowCurrentException() {
    try {
        throw;
    } catch (const std::exception& error) {
        // Engine messages carry paths as bytes of the file system's encoding.
        Show(QFile::decodeName(error.what()));
    } catch (...) {
        Show(QCoreApplication::translate("DefaultErrorBox", "Unknown error"));
    }
}

void SetErrorBoxForTesting(std::function<void(const QString& message)> recorder) {
    Recorder() = std::move(recorder);
}

}  // namespace DefaultErrorBox
