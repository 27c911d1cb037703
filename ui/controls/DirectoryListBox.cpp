#include "controls/DirectoryListBox.h"

#include "controls/ControlIcons.h"
#include "controls/Handlers.h"
#include "system/Errors.h"

#include <QFile>
#include <QKeyEvent>
#include <QStyledItemDelegate>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::string CurrentDirectory()
{
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            throw Exception(std::string("Cannot read the current directory: ") +
                            std::strerror(errno));
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

std::string JoinPath(const std::string& directory, const std::string& name)
{
    return directory.back() == '/' ? directory + name : directory + '/' + name;
}

QString Decoded(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

bool IsDirectory(const std::string& directory, const dirent& entry)
{
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK)
        return false;
    // A link to a directory can be opened like one.
    struct stat status{};
    return stat(JoinPath(directory, entry.d_name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The visible subdirectories of a directory, sorted by name ignoring case (bytes decide
// between names that differ only in case). A directory that cannot be read has none.
std::vector<std::string> Subdirectories(const std::string& directory)
{
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.')  // hidden, and "." and ".."
            continue;
        if (IsDirectory(directory, *entry))
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int order = Decoded(a).compare(Decoded(b), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    return names;
}

// Draws each row shifted right by its depth, at the list's fixed row height.
class IndentedRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyleOptionViewItem indented(option);
        indented.rect.setLeft(option.rect.left() + Indent(index));
        QStyledItemDelegate::paint(painter, indented, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize hint = QStyledItemDelegate::sizeHint(option, index);
        return QSize(hint.width() + Indent(index), DirectoryListBox::kRowHeight);
    }

private:
    static int Indent(const QModelIndex& index)
    {
        return index.data(DirectoryListBox::kDepthRole).toInt() * DirectoryListBox::kIndentStep;
    }
};

}  // namespace

DirectoryListBox::DirectoryListBox(QWidget* parent)
    : QListWidget(parent), m_directory(CurrentDirectory())
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(kRowHeight, kRowHeight));
    setUniformItemSizes(true);
    setItemDelegate(new IndentedRowDelegate(this));
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { RunHandler([&] { OpenRow(row(item)); }); });
}

void DirectoryListBox::SetDriveRootOf(
    std::function<std::string(const std::string& directory)> driveRootOf)
{
    m_driveRootOf = std::move(driveRootOf);
}

std::string DirectoryListBox::RowPath(int row) const
{
    const QListWidgetItem* rowItem = item(row);
    return rowItem ? rowItem->data(kPathRole).toByteArray().toStdString() : std::string();
}

void DirectoryListBox::OpenRow(int row)
{
    if (!item(row))
        return;
    const std::string path = RowPath(row);
    if (path == m_directory)
        return;
    OpenDirectory(path);
}

void DirectoryListBox::OpenDirectory(const std::string& path)
{
    if (chdir(path.c_str()) != 0)
        throw Exception("Cannot change to directory " + path + ": " + std::strerror(errno));
    m_directory = CurrentDirectory();
    ReadRows();
    emit DirectoryChanged();
}

std::string DirectoryListBox::DriveRoot() const
{
    if (m_driveRootOf) {
        std::string root = m_driveRootOf(m_directory);
        if (!root.empty() && m_directory.compare(0, root.size(), root) == 0)
            return root;
    }
    return std::string(1, '/');
}

void DirectoryListBox::ReadRows()
{
    m_rowsRead = true;
    clear();
    const std::string root = DriveRoot();

    const auto addRow = [this](const std::string& path, const QString& text, int depth,
                               FolderKind kind) {
        auto* row = new QListWidgetItem(FolderIcon(kind), text, this);
        row->setData(kPathRole, QByteArray::fromStdString(path));
        row->setData(kDepthRole, depth);
        row->setToolTip(Decoded(path));
    };

    const bool atRoot = m_directory == root;
    addRow(root, Decoded(root), 0, atRoot ? FolderKind::Current : FolderKind::Open);
    int depth = 0;
    std::string path = root;
    std::size_t start = root.size();
    while (start < m_directory.size()) {
        if (m_directory[start] == '/')
            ++start;
        const std::size_t end = std::min(m_directory.find('/', start), m_directory.size());
        const std::string name = m_directory.substr(start, end - start);
        path = JoinPath(path, name);
        addRow(path, Decoded(name), ++depth,
               end == m_directory.size() ? FolderKind::Current : FolderKind::Open);
        start = end;
    }
    const int ownRow = count() - 1;
    for (const std::string& name : Subdirectories(m_directory))
        addRow(JoinPath(m_directory, name), Decoded(name), depth + 1, FolderKind::Closed);
    setCurrentRow(ownRow);
}

void DirectoryListBox::showEvent(QShowEvent* event)
{
    if (!m_rowsRead)
        ReadRows();
    QListWidget::showEvent(event);
}

void DirectoryListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        RunHandler([this] { OpenRow(currentRow()); });
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}
