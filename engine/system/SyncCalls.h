// Every sync of the saves, of a file's data, of a directory's entries or of a whole file
// system, goes through here: the call is made again when a signal interrupts it, and a file
// system that offers no such sync (EINVAL, ENOSYS) is told apart from one that fails. Such a
// file system keeps the data where it keeps it, with nothing to wait for: refusal is then set
// to its error and the sync succeeds. Each returns 0 or the system's error.
#pragma once

// fdatasync: the data of the file fd, and its size.
int SyncFileData(int fd, int& refusal);

// fsync of the directory fd: its entries, the names made in it.
int SyncDirectoryEntries(int fd, int& refusal);

// syncfs: every dirty file of the file system that fd is on, its names among them.
int SyncFileSystem(int fd, int& refusal);
