// The drive selector: a drop-down list of the drives, coupled to a directory list.
//
// The drives are read once, at the first showing (or when the coupled list first needs to know
// where its drive begins); drives mounted later do not appear. Through its DirList setting the
// selector follows the list: it selects the drive of the list's directory, and remembers for
// each drive the last directory the list stood in there. Choosing another drive makes that
// drive's remembered directory (its root the first time) the process's current directory and
// has the list take it; choosing the drive already selected does nothing. When the change is
// refused, the selector keeps showing the chosen drive and the list stays as it was.
#pragma once

#include "controls/Drives.h"

#include <QComboBox>
#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

class DirectoryListBox;

class DriveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    // The directory list this selector works for; nullptr uncouples it.
    void setDirList(DirectoryListBox* list);
    DirectoryListBox* dirList() const { return m_dirList; }

    // Replaces the reading of the mounted file systems; takes effect only before the drives
    // are read.
    void setDriveReader(std::function<std::vector<Drives::Drive>()> reader);

    // The drives, read on first use.
    const std::vector<Drives::Drive>& DriveList();

    // What choosing the entry at index does. A refusal of the system throws.
    void ChooseDrive(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FollowList();

    QPointer<DirectoryListBox> m_dirList;
    QMetaObject::Connection m_listConnection;
    std::function<std::vector<Drives::Drive>()> m_reader;
    std::vector<Drives::Drive> m_drives;
    bool m_drivesRead = false;
    int m_selected = -1;
    std::map<std::string, std::string> m_rememberedDirectory;  // by drive root
};
