// The hidden names of the program's temporary files, written and read here alone:
//   .quillmere-BOOT-PID-SUFFIX.tmp
// BOOT is the first 16 hex digits of the system's boot id (16 zeros where the system does not
// say), PID the decimal id of the process that made the file, SUFFIX 12 random letters and
// digits. Earlier versions wrote ".quillmere-SUFFIX.tmp", which says nothing of its process;
// such names are read too. What a name says lets a later job tell the leftovers of a killed
// process from the files of a job still running (RemoveLeftoverTemporaries).
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

// What a temporary name says.
struct TemporaryName {
    std::string boot;    // BOOT; empty in a name of an earlier version
    std::string pid;     // PID as written; empty in a name of an earlier version
    std::string suffix;  // SUFFIX
};

// The name as an entry of a directory.
std::string TemporaryNameText(const TemporaryName& name);

// What the entry name says, or nothing where it is no temporary name of the program.
std::optional<TemporaryName> ParseTemporaryName(std::string_view name);

// The BOOT of this boot of the system; UnknownBootTag where the system does not say.
const std::string& ThisBootTag();
// The BOOT of a name made where the system did not say.
const std::string& UnknownBootTag();

// A fresh name of this process: this boot, this process's id, a new random suffix.
std::string FreshTemporaryName();

// A name is made exclusively: this many fresh names are tried at most before an output
// directory is given up.
inline constexpr int kTemporaryNameAttempts = 100;

// Calls make with fresh temporary names, at most kTemporaryNameAttempts of them, while it fails
// because the name is taken; make returns whether it succeeded, leaving errno set when not.
// Returns 0 (name then holds the name that served) or the system's error.
template <typename Make>
int WithFreshName(std::string& name, Make make)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && error == EEXIST; ++attempt) {
        name = FreshTemporaryName();
        error = make(name) ? 0 : errno;
    }
    return error;
}
