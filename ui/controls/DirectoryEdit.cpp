#include "controls/DirectoryEdit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

DirectoryEdit::DirectoryEdit(QWidget* parent) : QLineEdit(parent) {}

void DirectoryEdit::SetPath(const std::string& path)
{
    m_path = path;
    m_shown = QFile::decodeName(QByteArray::fromStdString(path));
    setText(m_shown);
}

std::string DirectoryEdit::Path() const
{
    const QString shown = text();
    if (!m_shown.isNull() && shown == m_shown)
        return m_path;
    return QFile::encodeName(shown).toStdString();
}

std::string DirectoryEdit::DroppedDirectory(const QMimeData* data)
{
    if (!data->hasUrls())
        return {};
    for (const QUrl& url : data->urls()) {
        std::string directory = DirectoryOfUrl(url);
        if (!directory.empty())
            return directory;
    }
    return {};
}

std::string DirectoryEdit::DirectoryOfUrl(const QUrl& url)
{
    // file:///path or file://localhost/path; a name's bytes travel percent-encoded, so they are
    // taken from the encoded form, never through text.
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == u"localhost"))
        return {};
    std::string path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    if (path.empty() || path.front() != '/')
        return {};
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat status{};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return path;
    // A file (or a name that is gone): its folder.
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string(1, '/') : path.substr(0, slash);
}

void DirectoryEdit::dragEnterEvent(QDragEnterEvent* event)
{
    if (DroppedDirectory(event->mimeData()).empty()) {
        QLineEdit::dragEnterEvent(event);
        return;
    }
    event->acceptProposedAction();
}

void DirectoryEdit::dragMoveEvent(QDragMoveEvent* event)
{
    if (DroppedDirectory(event->mimeData()).empty()) {
        QLineEdit::dragMoveEvent(event);
        return;
    }
    event->acceptProposedAction();
}

void DirectoryEdit::dropEvent(QDropEvent* event)
{
    const std::string directory = DroppedDirectory(event->mimeData());
    if (directory.empty()) {
        QLineEdit::dropEvent(event);
        return;
    }
    SetPath(directory);
    event->acceptProposedAction();
}
