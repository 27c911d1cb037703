// How an unnamed file (O_TMPFILE) gets its name: linkat by the file's own descriptor
// (AT_EMPTY_PATH) where the system lets a process link a file it opened itself (Linux 6.10 on,
// or a process that may read and search everything), which spares the look-up of
// /proc/self/fd for every file; through that entry elsewhere. The way is the system's and the
// process's, the same for every directory: it is probed once, in the first directory asked.
#pragma once

// Whether an unnamed file can be given a name later: linking one in goes through its entry in
// /proc/self/fd where it cannot go by the descriptor, and a process without /proc (a mount
// namespace without it) has no such entry.
bool UnnamedFilesCanBeLinked();

class UnnamedLink {
public:
    // Probes the way in dir: a directory is never linked (EPERM) once the system has let the
    // call past its check of the descriptor, and a refused descriptor is ENOENT.
    explicit UnnamedLink(int dir);

    // linkat of fd under name in dir; errno set on failure.
    int Link(int fd, int dir, const char* name) const;

private:
    const bool byDescriptor_;
};

// The process's way, probed in probeDir on the first call alone; later calls give that answer
// whatever directory they name.
const UnnamedLink& ProcessUnnamedLink(int probeDir);
