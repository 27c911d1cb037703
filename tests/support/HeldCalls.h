// A call held by the preloaded file-call library (tests/support/file_calls, QUILLMERE_CALLS_HOLD):
// the named pipe it reports on, made and held open for reading here, so that a test changes
// the world at the moment the call is reached, with the call waiting, and then lets it go.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace test_support {

class HeldCall {
public:
    // fifo: a path that does not exist yet, outside every directory the test looks into.
    explicit HeldCall(const std::filesystem::path& fifo) : fifo_(fifo)
    {
        if (::mkfifo(fifo.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed: " + fifo.string());
        // Open for reading at once, so that the library's open for writing never waits.
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error("cannot open the FIFO " + fifo.string());
    }
    ~HeldCall()
    {
        Release();
        std::filesystem::remove(fifo_);
    }
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;

    // The library's setting that holds the n-th call of kind (QUILLMERE_CALLS_HOLD's form).
    std::string Setting(const std::string& kind, unsigned long n) const
    {
        return kind + ":" + std::to_string(n) + ":" + fifo_.string();
    }

    // Waits until the call is held; false when it is not while running() stays true, or not
    // within a few minutes (a guard against a test that would hang, not a timing).
    bool Held(const std::function<bool()>& running = [] { return true; })
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (std::chrono::steady_clock::now() < deadline && running()) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN) != 0)
                return true;
        }
        return false;
    }

    // Lets the held call go on (and any later one of the setting at once).
    void Release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    std::filesystem::path fifo_;
    int fd_ = -1;
};

}  // namespace test_support
