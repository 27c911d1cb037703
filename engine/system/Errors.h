// The program's exception classes. Every failure of the engine is an exception derived from
// Exception, whose what() is the message shown to the user. The engine shows nothing itself.
// A failure the system reported keeps the system's error number beside its words: code that
// decides what to do next (retry, fall back) reads the number, never the message.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

// Base of every failure the program reports; the message is complete and ready to show, and
// Errno is the system's error number behind it, 0 where none is known.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, int error = 0)
        : std::runtime_error(message), errno_(error)
    {}
    int Errno() const noexcept { return errno_; }

private:
    int errno_;
};

// A picture file that cannot be read as a picture, or a picture that cannot be encoded.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be opened for reading.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// An output file that cannot be created or written. When a temporary file of the save could
// not be removed either, the message names it, LeftBehind gives its path and LeftReason why
// it stays.
class EFCreateError : public Exception {
public:
    using Exception::Exception;
    EFCreateError(const std::string& message, int error, std::string leftBehind,
                  std::string leftReason)
        : Exception(message, error), leftBehind_(std::move(leftBehind)),
          leftReason_(std::move(leftReason))
    {}
    const std::string& LeftBehind() const noexcept { return leftBehind_; }
    const std::string& LeftReason() const noexcept { return leftReason_; }

private:
    std::string leftBehind_;
    std::string leftReason_;
};

// Memory for a picture or its encoding could not be had: ENOMEM, whatever the words.
class EOutOfMemory : public Exception {
public:
    explicit EOutOfMemory(const std::string& message) : Exception(message, ENOMEM) {}
};

// Work that was stopped before it ended because its result is no longer wanted.
class EStopped : public Exception {
public:
    EStopped() : Exception("The conversion was stopped") {}
};
