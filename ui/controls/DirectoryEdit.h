// The single-line edit of a directory path in the main window.
//
// A path is a byte string of the file system, and not every byte string is valid text in the
// locale's encoding. The edit shows a path decoded with QFile::decodeName (an invalid byte
// shows as a replacement character) and keeps the path's own bytes beside the text it showed:
// Path() gives those bytes while the text is unchanged, and the text encoded with
// QFile::encodeName once the user has edited it.
//
// Dropping a folder from a file manager puts its local path into the edit, bytes and all;
// dropping a file puts its folder's. Other drops (text, addresses that are not local files)
// are the line edit's own.
#pragma once

#include <QLineEdit>

#include <string>

class QMimeData;
class QUrl;

class DirectoryEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit DirectoryEdit(QWidget* parent = nullptr);

    // Shows path and remembers its bytes; the whole text is replaced.
    void SetPath(const std::string& path);
    // The path the edit stands for, as bytes of the file system.
    std::string Path() const;

    // The directory that dropping data would put into the edit: the local folder named first,
    // or the folder of the local file named first; empty when data names no local file.
    static std::string DroppedDirectory(const QMimeData* data);
    // The directory a file: address names: the folder itself, or the folder of a file (or of a
    // name that is gone); its bytes are those the address percent-encodes. Empty when url is
    // no local file.
    static std::string DirectoryOfUrl(const QUrl& url);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::string m_path;
    QString m_shown;
};
