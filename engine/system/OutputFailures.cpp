// The messages of a failed save and the removal of what it leaves (OutputFailures.h).
#include "system/OutputFailures.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "system/Errors.h"
#include "system/OutputFile.h"

std::string EntryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    std::string entry = slash == std::string::npos ? path : path.substr(slash + 1);
    return entry.empty() ? "." : entry;
}

std::string BesideOutput(const std::string& output, const std::string& name)
{
    std::string path = OutputDirectoryOf(output);
    if (path.back() != '/')
        path += '/';
    return path + name;
}

std::string DirectoryText(const OutputDirectory& dir)
{
    return dir.Path().empty() ? "/" : dir.Path();
}

std::string CreateMessage(const std::string& path, int error)
{
    return "Cannot create file \"" + path + "\". " + std::strerror(error);
}

std::string WriteMessage(const std::string& path, int error)
{
    return "Cannot write file \"" + path + "\". " + std::strerror(error);
}

void FailCreate(const std::string& path, int error)
{
    throw EFCreateError(CreateMessage(path, error), error);
}

void FailWrite(const std::string& path, int error)
{
    throw EFCreateError(WriteMessage(path, error), error);
}

void FailAndRemove(const OutputDirectory& dir, const std::string& name, const std::string& output,
                   Failed failed, int error)
{
    const int removal =
        ::unlinkat(dir.Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    const std::string message =
        failed == Failed::kCreate ? CreateMessage(output, error) : WriteMessage(output, error);
    if (removal != 0) {
        const std::string temporary = BesideOutput(output, name);
        const std::string reason = std::strerror(removal);
        throw EFCreateError(message + "; the temporary file \"" + temporary +
                                "\" cannot be removed. " + reason,
                            error, temporary, reason);
    }
    throw EFCreateError(message, error);
}
