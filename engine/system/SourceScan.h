// Which files a conversion job reads.
//
// ScanBmpFiles walks a directory and every directory below it, depth-first, and lists every
// file whose name ends in ".bmp" (any letter case) in the order the directory search delivers
// the entries, a subdirectory's results spliced in at the subdirectory's place. Nothing is
// sorted or removed. Links to directories are not followed, so cycles of links end; a link to
// anything else is a file entry like any other. A directory that cannot be searched, or whose
// listing breaks off, is passed over and the walk goes on; the scan also says which ones
// were, which links it did not follow, and whether the input directory itself could be
// searched completely. Each directory's entries are read and its search closed before the
// walk goes below it, so the depth of the walk is bounded by the length of a path alone, not
// by the number of descriptors the process may open. The list is a SourceList, which holds a
// million paths in little more than their file names' bytes. Paths are byte strings with '/'
// as the separator and are used exactly as given: nothing is trimmed, normalised or
// re-encoded. The scan throws nothing for what it finds on the file system.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "system/SourceList.h"

// One entry of a directory as the directory search delivers it.
struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;  // a real directory; a link to a directory is neither
    bool isLinkToDirectory = false;
};

// An open search of one directory.
class DirectoryReader {
public:
    virtual ~DirectoryReader() = default;
    // Fills entry with the next entry; false when there is none left or the listing failed.
    virtual bool Next(DirectoryEntry& entry) = 0;
    // Once Next has returned false: 0 when the listing was complete, else the system's error
    // number of the failure that ended it.
    virtual int Error() const { return 0; }
};

// The directory search the scan uses. The default reads the file system; tests substitute
// their own, for instance to present a directory that cannot be searched.
class DirectorySearch {
public:
    virtual ~DirectorySearch() = default;
    // Starts a search of the directory; null when it cannot start (missing, not a directory,
    // no permission, path too long), with the system's error number in error.
    virtual std::unique_ptr<DirectoryReader> Open(const std::string& directory,
                                                  int& error) const = 0;
};

// The file system's directory search.
const DirectorySearch& FileSystemSearch();

// A directory of the tree that was passed over, wholly or from some entry on.
struct SkippedDirectory {
    std::string path;    // the directory's path, without a separator at its end
    std::string reason;  // the system's message, for example "Permission denied"
};

// What one walk found.
struct ScanResult {
    SourceList sources;
    // The input directory itself could not be searched, or its listing broke off (inputReason
    // says why); nothing else was looked at then, and the other lists are empty.
    bool inputUnreadable = false;
    std::string inputReason;
    // Directories whose search could not start or broke off, in the order the walk met them.
    std::vector<SkippedDirectory> skipped;
    // Links to directories that the walk passed over, in the order it met them.
    std::vector<std::string> notFollowed;
};

// The walk, with an account of what it could not read. Throws EOutOfMemory when the list
// cannot be held.
ScanResult ScanBmpFiles(const std::string& directory,
                        const DirectorySearch& search = FileSystemSearch());
