#include "controls/Drives.h"

#include <QFile>
#include <QStorageInfo>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

namespace Drives {
namespace {

constexpr std::array<std::string_view, 23> kPseudoFileSystems = {
    "autofs",     "binfmt_misc", "bpf",       "cgroup",   "cgroup2", "configfs",
    "debugfs",    "devpts",      "devtmpfs",  "efivarfs", "fusectl", "hugetlbfs",
    "mqueue",     "nfsd",        "nsfs",      "proc",     "pstore",  "rootfs",
    "rpc_pipefs", "securityfs",  "selinuxfs", "sysfs",    "tracefs",
};

constexpr std::array<std::string_view, 14> kNetworkFileSystems = {
    "nfs",  "nfs4",       "cifs",        "smb3",      "smbfs",          "ncpfs",          "afs",
    "ceph", "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.glusterfs", "fuse.curlftpfs", "davfs",
};

constexpr std::string_view kRootPath = "/";

constexpr std::array<std::string_view, 2> kCdRomFileSystems = {"iso9660", "udf"};
constexpr std::array<std::string_view, 2> kRamFileSystems = {"tmpfs", "ramfs"};

template <std::size_t N>
bool IsOneOf(std::string_view type, const std::array<std::string_view, N>& types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

bool FileSaysOne(const std::string& path)
{
    std::ifstream file(path);
    char mark = '0';
    return file.get(mark) && mark == '1';
}

// The last name of a path, "sdb1" for "/dev/sdb1".
std::string LastName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

bool IsPseudoFileSystem(std::string_view fileSystemType)
{
    return IsOneOf(fileSystemType, kPseudoFileSystems);
}

DriveKind KindOf(std::string_view fileSystemType, bool removableDevice)
{
    if (IsOneOf(fileSystemType, kNetworkFileSystems))
        return DriveKind::Network;
    if (IsOneOf(fileSystemType, kCdRomFileSystems))
        return DriveKind::CdRom;
    if (IsOneOf(fileSystemType, kRamFileSystems))
        return DriveKind::Ram;
    return removableDevice ? DriveKind::Removable : DriveKind::Fixed;
}

bool IsRemovableBlockDevice(const std::string& device, const std::string& sysRoot)
{
    if (device.rfind("/dev/", 0) != 0)
        return false;
    // Mount tables may name the device through a link (/dev/disk/by-uuid/...); sysfs knows it
    // by its kernel name.
    const std::string real = RealPath(device);
    const std::string name = LastName(real.empty() ? device : real);
    if (name.empty())
        return false;
    const std::string entry = sysRoot + "/class/block/" + name;
    if (FileSaysOne(entry + "/removable"))
        return true;
    // A partition's directory lies inside its disk's directory, which carries the mark.
    std::ifstream partition(entry + "/partition");
    if (!partition)
        return false;
    const std::string disk = RealPath(entry + "/..");
    return !disk.empty() && FileSaysOne(disk + "/removable");
}

std::vector<Drive> DrivesFrom(const std::vector<MountedVolume>& volumes,
                              const std::function<bool(const std::string& device)>& isRemovable)
{
    // Keyed by root path: a later mount over the same point replaces the earlier one, and the
    // map keeps the byte order of the roots.
    std::map<std::string, Drive> byRoot;
    for (const MountedVolume& volume : volumes) {
        if (volume.rootPath.empty() || IsPseudoFileSystem(volume.fileSystemType))
            continue;
        if (!volume.ready) {
            byRoot.erase(volume.rootPath);
            continue;
        }
        const bool removable = isRemovable && isRemovable(volume.device);
        byRoot[volume.rootPath] =
            Drive{volume.rootPath, KindOf(volume.fileSystemType, removable), volume.label};
    }
    std::vector<Drive> drives;
    drives.reserve(byRoot.size());
    for (auto& [root, drive] : byRoot)
        drives.push_back(std::move(drive));
    return drives;
}

std::vector<Drive>
MachineDrivesFrom(const std::vector<MountedVolume>& volumes,
                  const std::function<bool(const std::string& device)>& isRemovable)
{
    std::vector<Drive> drives = DrivesFrom(volumes, isRemovable);
    // Sorted by bytes, "/" comes before every other absolute path.
    if (drives.empty() || drives.front().rootPath != kRootPath)
        drives.insert(drives.begin(), Drive{std::string(kRootPath), DriveKind::Fixed, {}});
    return drives;
}

int DriveOfDirectory(const std::vector<Drive>& drives, const std::string& directory)
{
    int best = -1;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const std::string& root = drives[i].rootPath;
        if (root.empty() || directory.compare(0, root.size(), root) != 0)
            continue;
        const bool wholeNames =
            directory.size() == root.size() || root.back() == '/' || directory[root.size()] == '/';
        if (wholeNames && (best < 0 || root.size() > bestLength)) {
            best = static_cast<int>(i);
            bestLength = root.size();
        }
    }
    return best;
}

QString DriveText(const Drive& drive)
{
    QString text = QFile::decodeName(QByteArray::fromStdString(drive.rootPath));
    if (!drive.label.isEmpty())
        text += QStringLiteral(" [%1]").arg(drive.label);
    return text;
}

std::vector<Drive> ReadMountedDrives()
{
    QList<QStorageInfo> storages = QStorageInfo::mountedVolumes();
    const QStorageInfo root = QStorageInfo::root();
    const bool rootListed = std::any_of(storages.begin(), storages.end(), [&](const auto& s) {
        return s.rootPath() == root.rootPath();
    });
    if (!rootListed)
        storages.prepend(root);

    std::vector<MountedVolume> volumes;
    volumes.reserve(storages.size());
    for (const QStorageInfo& storage : storages) {
        volumes.push_back(MountedVolume{QFile::encodeName(storage.rootPath()).toStdString(),
                                        storage.fileSystemType().toStdString(),
                                        storage.device().toStdString(), storage.name(),
                                        storage.isValid() && storage.isReady()});
    }
    return MachineDrivesFrom(
        volumes, [](const std::string& device) { return IsRemovableBlockDevice(device); });
}

}  // namespace Drives
