// The drives of the drive selector: the mounted file systems that hold files.
//
// A drive is a mounted file system that is ready, leaving out the pseudo file systems of the
// kernel (proc, sysfs, cgroup, devpts, ...). Its root is its mount point; when one mount point
// is mounted over several times, the mount listed last is the one that is seen. Drives are
// listed in the byte order of their root paths. Paths are bytes of the file system's encoding.
// The pure parts work on a list of volumes given by the caller, so that they can be checked
// against any mount table; ReadMountedDrives() reads the real one.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Drives {

enum class DriveKind { Removable, Fixed, Network, CdRom, Ram };

// One mounted file system as the system reports it.
struct MountedVolume {
    std::string rootPath;
    std::string fileSystemType;
    std::string device;
    QString label;
    bool ready = true;
};

struct Drive {
    std::string rootPath;
    DriveKind kind = DriveKind::Fixed;
    QString label;  // empty where the system gives none
};

// True for the kernel's own file systems, which hold no files of the user's.
bool IsPseudoFileSystem(std::string_view fileSystemType);

// The kind of a file system; removableDevice tells whether its block device is marked
// removable. The type decides first: network, CD-ROM and RAM types are never removable disks.
DriveKind KindOf(std::string_view fileSystemType, bool removableDevice);

// Whether the block device (as named in the mount table, "/dev/sdb1") is marked removable in
// the sysfs tree under sysRoot. A partition takes the mark of the disk it lies on.
bool IsRemovableBlockDevice(const std::string& device, const std::string& sysRoot = "/sys");

// The drives among the volumes, sorted by root path.
std::vector<Drive> DrivesFrom(const std::vector<MountedVolume>& volumes,
                              const std::function<bool(const std::string& device)>& isRemovable);

// The drives of a machine among the volumes: DrivesFrom's list with the root "/" always first.
// Where no mount covers "/" (a chroot, whose mount table lists only what is mounted inside it),
// a fixed drive without a label stands for it, so that every absolute directory has a drive.
std::vector<Drive>
MachineDrivesFrom(const std::vector<MountedVolume>& volumes,
                  const std::function<bool(const std::string& device)>& isRemovable);

// The index of the drive whose root is the longest leading part of the directory's path,
// whole names only ("/media/usb" is not a leading part of "/media/usb2"); -1 when none is.
int DriveOfDirectory(const std::vector<Drive>& drives, const std::string& directory);

// The entry's text: the root path, followed by the volume label in brackets where there is one.
QString DriveText(const Drive& drive);

// The drives of this machine, from the system's list of mounted volumes (MachineDrivesFrom).
// The root file system is always the first of them, also where the toolkit's list leaves it
// out (an overlay root in a container) or no mount covers it (a chroot).
std::vector<Drive> ReadMountedDrives();

}  // namespace Drives
