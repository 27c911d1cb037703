// The failures of an output's save, named as the job names outputs: by the output's path and
// the system's reason, and the parts of that path the saves go by (an output's entry in its
// directory, a temporary file beside it, the directory itself).
#pragma once

#include <string>

class OutputDirectory;

// The name of an output in its directory: the text after the last '/'; "." where that is
// empty, so that a path ending in '/' names the directory itself.
std::string EntryOf(const std::string& path);

// A temporary file's path, as messages name it: name in the directory of output.
std::string BesideOutput(const std::string& output, const std::string& name);

// The directory as messages about it name it: "/" for the root's empty text.
std::string DirectoryText(const OutputDirectory& dir);

std::string CreateMessage(const std::string& path, int error);
std::string WriteMessage(const std::string& path, int error);

// Throw EFCreateError for path with the system's error: it cannot be created, or written.
[[noreturn]] void FailCreate(const std::string& path, int error);
[[noreturn]] void FailWrite(const std::string& path, int error);

// What a failed save could not do: create the output, or write its data.
enum class Failed { kCreate, kWrite };

// Removes the hidden file name of dir after a failed save of output, and throws the save's
// failure, which names the hidden file as well when it stays. The removal comes before
// anything that could fail for want of memory.
[[noreturn]] void FailAndRemove(const OutputDirectory& dir, const std::string& name,
                                const std::string& output, Failed failed, int error);
