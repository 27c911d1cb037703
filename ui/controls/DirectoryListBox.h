// The directory list: the way down from the root of a drive to one directory, and that
// directory's subdirectories.
//
// The list holds one directory, the list's directory: at creation the process's current
// directory, afterwards the current directory as read back from the system after each opening.
// Its rows are, top to bottom, the root of the list's drive and each directory on the way down
// (open folders), the list's directory (the current folder), then its immediate
// subdirectories sorted by name ignoring case, hidden ones (a name beginning with ".") left
// out (closed folders); each row is indented by its depth. Rows are read at the first showing
// and whenever the list's directory changes, at no other time. A click or an arrow key only
// moves the highlight; a double-click, or Enter while the list has the focus, opens the row.
// Paths are bytes of the file system's encoding, shown decoded.
#pragma once

#include <QListWidget>

#include <functional>
#include <string>

class DirectoryListBox : public QListWidget {
    Q_OBJECT

public:
    // The item data role under which each row keeps its directory's path as a QByteArray.
    static constexpr int kPathRole = Qt::UserRole;
    // The role of its depth below the root of the drive (an int).
    static constexpr int kDepthRole = Qt::UserRole + 1;
    static constexpr int kRowHeight = 16;
    static constexpr int kIndentStep = 10;

    explicit DirectoryListBox(QWidget* parent = nullptr);

    // The list's directory: as the system reports it, without a trailing "/" except for "/".
    const std::string& Directory() const { return m_directory; }

    // Makes path the process's current directory and the current directory, read back, the
    // list's directory; rebuilds the rows. A refusal throws, naming the directory, and leaves
    // the list as it was.
    void OpenDirectory(const std::string& path);

    // Opens the directory of a row; the row of the list's own directory, or no row, does
    // nothing.
    void OpenRow(int row);

    // The path of a row's directory.
    std::string RowPath(int row) const;

    // Tells the list where the drive of a directory begins; without it every row starts at "/".
    void SetDriveRootOf(std::function<std::string(const std::string& directory)> driveRootOf);

signals:
    // The list's directory has changed (and the rows have been rebuilt).
    void DirectoryChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The root of the list's drive: where its rows begin.
    std::string DriveRoot() const;
    void ReadRows();

    std::string m_directory;
    std::function<std::string(const std::string&)> m_driveRootOf;
    bool m_rowsRead = false;
};
