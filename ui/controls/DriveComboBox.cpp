#include "controls/DriveComboBox.h"

#include "controls/ControlIcons.h"
#include "controls/DirectoryListBox.h"
#include "controls/Handlers.h"

DriveComboBox::DriveComboBox(QWidget* parent)
    : QComboBox(parent), m_reader(&Drives::ReadMountedDrives)
{
    setEditable(false);
    setIconSize(QSize(16, 16));
    connect(this, &QComboBox::activated, this,
            [this](int index) { RunHandler([&] { ChooseDrive(index); }); });
}

void DriveComboBox::setDirList(DirectoryListBox* list)
{
    if (m_dirList) {
        disconnect(m_listConnection);
        m_dirList->SetDriveRootOf(nullptr);
    }
    m_dirList = list;
    if (!list)
        return;
    list->SetDriveRootOf([this](const std::string& directory) {
        const auto& drives = DriveList();
        const int drive = Drives::DriveOfDirectory(drives, directory);
        return drive < 0 ? std::string("/") : drives[static_cast<std::size_t>(drive)].rootPath;
    });
    m_listConnection =
        connect(list, &DirectoryListBox::DirectoryChanged, this, &DriveComboBox::FollowList);
    if (m_drivesRead)
        FollowList();
}

void DriveComboBox::setDriveReader(std::function<std::vector<Drives::Drive>()> reader)
{
    m_reader = std::move(reader);
}

const std::vector<Drives::Drive>& DriveComboBox::DriveList()
{
    if (!m_drivesRead) {
        m_drivesRead = true;
        m_drives = m_reader ? m_reader() : std::vector<Drives::Drive>();
        for (const Drives::Drive& drive : m_drives)
            addItem(DriveIcon(drive.kind, style()), Drives::DriveText(drive));
        FollowList();
    }
    return m_drives;
}

void DriveComboBox::FollowList()
{
    if (!m_dirList || !m_drivesRead)
        return;
    const std::string& directory = m_dirList->Directory();
    m_selected = Drives::DriveOfDirectory(m_drives, directory);
    if (m_selected >= 0)
        m_rememberedDirectory[m_drives[static_cast<std::size_t>(m_selected)].rootPath] = directory;
    setCurrentIndex(m_selected);
}

void DriveComboBox::ChooseDrive(int index)
{
    if (index == m_selected || index < 0 || index >= static_cast<int>(DriveList().size()))
        return;
    // The selector shows the chosen drive also when the change is refused below.
    m_selected = index;
    setCurrentIndex(index);
    if (!m_dirList)
        return;
    const std::string& root = m_drives[static_cast<std::size_t>(index)].rootPath;
    const auto remembered = m_rememberedDirectory.find(root);
    if (remembered == m_rememberedDirectory.end()) {
        m_dirList->OpenDirectory(root);
        return;
    }
    const std::string directory = remembered->second;
    try {
        m_dirList->OpenDirectory(directory);
    } catch (...) {
        // A remembered directory that has gone would otherwise bar the way to its drive for
        // the rest of the run: the next choice of the drive starts at its root.
        m_rememberedDirectory.erase(remembered);
        throw;
    }
}

void DriveComboBox::showEvent(QShowEvent* event)
{
    DriveList();
    QComboBox::showEvent(event);
}
