#include "controls/Drives.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "TempDir.h"

using Drives::Drive;
using Drives::DriveKind;
using Drives::MountedVolume;

namespace {

std::vector<Drive> FakeDrives(const std::vector<std::string>& roots)
{
    std::vector<MountedVolume> volumes;
    for (const std::string& root : roots)
        volumes.push_back(MountedVolume{root, "ext4", "/dev/vda", {}, true});
    return Drives::DrivesFrom(volumes, nullptr);
}

}  // namespace

TEST(DrivesTest, KindFollowsTheFileSystemTypeThenTheRemovableMark)
{
    struct Case {
        const char* type;
        bool removable;
        DriveKind kind;
    };
    const Case cases[] = {
        {"ext4", false, DriveKind::Fixed},         {"ext4", true, DriveKind::Removable},
        {"vfat", true, DriveKind::Removable},      {"overlay", false, DriveKind::Fixed},
        {"nfs", false, DriveKind::Network},        {"nfs4", false, DriveKind::Network},
        {"cifs", false, DriveKind::Network},       {"smb3", false, DriveKind::Network},
        {"fuse.sshfs", false, DriveKind::Network}, {"iso9660", true, DriveKind::CdRom},
        {"udf", false, DriveKind::CdRom},          {"tmpfs", false, DriveKind::Ram},
        {"ramfs", false, DriveKind::Ram},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Drives::KindOf(c.type, c.removable), c.kind) << c.type << " " << c.removable;
}

TEST(DrivesTest, ListsReadyFileSystemsOncePerRootSortedByRoot)
{
    const std::vector<MountedVolume> volumes = {
        {"/proc", "proc", "proc", {}, true},
        {"/sys/fs/cgroup", "cgroup2", "cgroup2", {}, true},
        {"/dev/pts", "devpts", "devpts", {}, true},
        {"/media/stick", "vfat", "/dev/sdb1", "STICK", true},
        {"/mnt/cd", "iso9660", "/dev/sr0", {}, false},  // no medium
        {"/home", "ext4", "/dev/sda2", {}, true},
        {"/", "ext4", "/dev/sda1", {}, true},
        {"/run", "tmpfs", "tmpfs", {}, true},
        {"/home", "nfs4", "server:/home", {}, true},  // mounted over the local /home
    };
    std::vector<std::string> asked;
    const auto drives = Drives::DrivesFrom(volumes, [&](const std::string& device) {
        asked.push_back(device);
        return device == "/dev/sdb1";
    });
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(drives[0].rootPath, "/");
    EXPECT_EQ(drives[0].kind, DriveKind::Fixed);
    EXPECT_EQ(drives[1].rootPath, "/home");
    EXPECT_EQ(drives[1].kind, DriveKind::Network);
    EXPECT_EQ(drives[2].rootPath, "/media/stick");
    EXPECT_EQ(drives[2].kind, DriveKind::Removable);
    EXPECT_EQ(drives[2].label, "STICK");
    EXPECT_EQ(drives[3].rootPath, "/run");
    EXPECT_EQ(drives[3].kind, DriveKind::Ram);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/dev/sdb1"), 1);
    EXPECT_EQ(Drives::DriveText(drives[2]), "/media/stick [STICK]");
    EXPECT_EQ(Drives::DriveText(drives[0]), "/");
}

// A machine's list starts with "/", whatever its mount table says of it.
TEST(DrivesTest, MachineListStartsWithTheRootAlsoWhereNoMountCoversIt)
{
    struct Case {
        const char* table;
        std::vector<MountedVolume> volumes;
        DriveKind rootKind;
        std::vector<std::string> roots;
    };
    const Case cases[] = {
        {"a chroot: only what is mounted inside it",
         {{"/proc", "proc", "proc", {}, true},
          {"/tmp", "tmpfs", "tmpfs", {}, true},
          {"/home", "ext4", "/dev/sda2", {}, true}},
         DriveKind::Fixed,
         {"/", "/home", "/tmp"}},
        {"a root that is not ready",
         {{"/", "ext4", "/dev/sda1", {}, false}, {"/boot", "ext4", "/dev/sda3", {}, true}},
         DriveKind::Fixed,
         {"/", "/boot"}},
        {"no mount at all", {}, DriveKind::Fixed, {"/"}},
        {"a root that is mounted",
         {{"/media/stick", "vfat", "/dev/sdb1", "STICK", true}, {"/", "tmpfs", "tmpfs", {}, true}},
         DriveKind::Ram,
         {"/", "/media/stick"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const auto drives = Drives::MachineDrivesFrom(c.volumes, nullptr);
        std::vector<std::string> roots;
        for (const Drive& drive : drives)
            roots.push_back(drive.rootPath);
        EXPECT_EQ(roots, c.roots);
        ASSERT_FALSE(drives.empty());
        EXPECT_EQ(drives.front().kind, c.rootKind);
        EXPECT_EQ(Drives::DriveText(drives.front()), "/");
        EXPECT_EQ(Drives::DriveOfDirectory(drives, "/etc"), 0);
    }
}

TEST(DrivesTest, DriveOfADirectoryIsItsLongestMountPointPrefix)
{
    const auto drives = FakeDrives({"/", "/home", "/media/usb", "/media/usb2", "/mnt/a/b"});
    struct Case {
        const char* directory;
        const char* root;  // nullptr: no drive
    };
    const Case cases[] = {
        {"/", "/"},
        {"/etc", "/"},
        {"/home", "/home"},
        {"/home/ann/pics", "/home"},
        {"/homework", "/"},
        {"/media/usb", "/media/usb"},
        {"/media/usb/dcim", "/media/usb"},
        {"/media/usb2/dcim", "/media/usb2"},
        {"/media/usb3", "/"},
        {"/mnt/a", "/"},
        {"/mnt/a/b/c", "/mnt/a/b"},
        {"relative/dir", nullptr},
    };
    for (const Case& c : cases) {
        const int drive = Drives::DriveOfDirectory(drives, c.directory);
        if (!c.root) {
            EXPECT_EQ(drive, -1) << c.directory;
            continue;
        }
        ASSERT_GE(drive, 0) << c.directory;
        EXPECT_EQ(drives[static_cast<std::size_t>(drive)].rootPath, c.root) << c.directory;
    }
    EXPECT_EQ(Drives::DriveOfDirectory(FakeDrives({"/home"}), "/etc"), -1);
}

// A sysfs tree as the kernel lays it out: a disk's directory holds its partitions', and
// /sys/class/block links to both.
TEST(DrivesTest, RemovableMarkIsReadFromTheDiskOfAPartition)
{
    test_support::TempDir sys;
    const std::string root = sys.Path().string();
    const auto write = [&](const std::string& path, const char* text) {
        std::ofstream(root + path) << text;
    };
    for (const char* dir :
         {"/devices/usb/block/sdb/sdb1", "/devices/pci/block/sda/sda1", "/class/block"})
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName((root + dir).c_str())));
    write("/devices/usb/block/sdb/removable", "1\n");
    write("/devices/usb/block/sdb/sdb1/partition", "1\n");
    write("/devices/pci/block/sda/removable", "0\n");
    write("/devices/pci/block/sda/sda1/partition", "1\n");
    for (const char* link :
         {"usb/block/sdb", "usb/block/sdb/sdb1", "pci/block/sda", "pci/block/sda/sda1"}) {
        const std::string target = std::string("../../devices/") + link;
        const std::string name = target.substr(target.rfind('/') + 1);
        ASSERT_EQ(symlink(target.c_str(), (root + "/class/block/" + name).c_str()), 0);
    }
    EXPECT_TRUE(Drives::IsRemovableBlockDevice("/dev/sdb", root));
    EXPECT_TRUE(Drives::IsRemovableBlockDevice("/dev/sdb1", root));
    EXPECT_FALSE(Drives::IsRemovableBlockDevice("/dev/sda1", root));
    EXPECT_FALSE(Drives::IsRemovableBlockDevice("/dev/sdc1", root));
    EXPECT_FALSE(Drives::IsRemovableBlockDevice("server:/export", root));
}

// The mounted file systems of the machine the test runs on.
TEST(DrivesTest, ThisMachineListsTheRootAsFixedAndTmpfsAsRam)
{
    const auto drives = Drives::ReadMountedDrives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front().rootPath, "/");
    EXPECT_EQ(drives.front().kind, DriveKind::Fixed);
    EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) {
        return a.rootPath < b.rootPath;
    }));
    for (const Drive& drive : drives)
        EXPECT_EQ(std::count_if(drives.begin(), drives.end(),
                                [&](const Drive& d) { return d.rootPath == drive.rootPath; }),
                  1)
            << drive.rootPath;

    // The system's list of mounts, read independently. The toolkit leaves out what is mounted
    // below /dev, /proc, /sys, /var/run and /var/lock (/dev/shm among them).
    std::map<std::string, std::string> typeByRoot;  // a later mount covers an earlier one
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, root, type;
        fields >> device >> root >> type;
        const bool hidden = root.rfind("/dev/", 0) == 0 || root.rfind("/proc/", 0) == 0 ||
                            root.rfind("/sys/", 0) == 0 || root.rfind("/var/run/", 0) == 0 ||
                            root.rfind("/var/lock/", 0) == 0 ||
                            root.find('\\') != std::string::npos;
        if (!hidden)
            typeByRoot[root] = type;
    }
    std::set<std::string> tmpfsRoots;
    for (const auto& [root, type] : typeByRoot)
        if (type == "tmpfs")
            tmpfsRoots.insert(root);
    if (tmpfsRoots.empty())
        GTEST_SKIP() << "no tmpfs is mounted outside /dev, /proc and /sys on this machine";
    for (const std::string& root : tmpfsRoots) {
        const auto found = std::find_if(drives.begin(), drives.end(),
                                        [&](const Drive& d) { return d.rootPath == root; });
        ASSERT_NE(found, drives.end()) << root;
        EXPECT_EQ(found->kind, DriveKind::Ram) << root;
    }
}
