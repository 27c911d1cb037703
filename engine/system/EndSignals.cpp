// The self-pipe of the end signals. The handler saves errno, writes one byte and returns; a
// full pipe drops the byte, which loses nothing since one byte already waits to be read.
#include "system/EndSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "system/Errors.h"

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int readEnd = -1;
volatile sig_atomic_t writeEnd = -1;

void OnEndSignal(int signal)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

[[noreturn]] void Fail(const char* what)
{
    throw Exception(std::string(what) + ": " + std::strerror(errno));
}

void Install()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        Fail("Cannot watch for signals");
    readEnd = ends[0];
    writeEnd = ends[1];

    struct sigaction action{};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // System calls of other threads go on after the handler has run.
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndSignals)
        if (::sigaction(signal, &action, nullptr) != 0)
            Fail("Cannot watch for signals");

    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0)
        Fail("Cannot ignore the file-size signal");
}

}  // namespace

namespace EndSignals {

int Watch()
{
    static std::once_flag once;
    std::call_once(once, Install);
    return readEnd;
}

int Take()
{
    int last = 0;
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = ::read(readEnd, bytes, sizeof bytes);
        if (got > 0) {
            last = bytes[got - 1];
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return last;
    }
}

}  // namespace EndSignals
