// The thread facility over std::thread and the Linux thread calls. The thread is started in
// the constructor and parks on a condition variable until Start (or until the destructor of a
// never-started thread lets it go), so that its kernel id is known at once and the priority can
// be set before the body runs. The priority is the thread's nice value: on Linux setpriority
// with PRIO_PROCESS and a thread id changes that one thread only.
#include "system/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "system/Errors.h"
#include "system/MainThreadCalls.h"

namespace {

// The nice value of the lowest thread priority.
constexpr int kLowestPriorityNice = 19;
// Linux keeps at most 15 bytes of a thread name (16 with the ending zero).
constexpr std::size_t kMaxThreadNameBytes = 15;

}  // namespace

TThread::TThread()
{
    try {
        thread_ = std::thread(&TThread::ThreadProc, this);
    } catch (const std::system_error& error) {
        throw Exception(std::string("Thread creation error: ") + error.what(),
                        error.code().value());
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return tid_ != 0; });
}

TThread::~TThread()
{
    {
        std::unique_lock lock(mutex_);
        if (started_ && !finished_) {
            // The derived object is already gone while its body may still use it.
            std::fputs("TThread destroyed while its thread still runs\n", stderr);
            std::abort();
        }
        if (!started_) {
            cancelled_ = true;
            changed_.notify_all();
        }
    }
    if (thread_.joinable())
        thread_.join();
}

void TThread::Start()
{
    std::lock_guard lock(mutex_);
    if (started_)
        throw Exception("Thread already started");
    started_ = true;
    changed_.notify_all();
}

int SetThreadLowestPriority(pid_t tid) noexcept
{
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kLowestPriorityNice) == 0 ? 0 : errno;
}

void NameCurrentThread(const std::string& name) noexcept
{
    char kept[kMaxThreadNameBytes + 1] = {};
    name.copy(kept, kMaxThreadNameBytes);
    pthread_setname_np(pthread_self(), kept);
}

void EnterJobHelperThread(const std::string& name) noexcept
{
    SetThreadLowestPriority(gettid());
    NameCurrentThread(name);
}

void TThread::SetLowestPriority()
{
    if (const int error = SetThreadLowestPriority(tid_))
        throw Exception(std::string("Cannot set the thread priority: ") + std::strerror(error));
}

bool TThread::Started() const
{
    std::lock_guard lock(mutex_);
    return started_;
}

bool TThread::Finished() const
{
    std::lock_guard lock(mutex_);
    return finished_;
}

bool TThread::Ended() const
{
    std::lock_guard lock(mutex_);
    return !started_ || finished_;
}

void TThread::WaitFor()
{
    {
        std::unique_lock lock(mutex_);
        if (!started_)
            throw Exception("Thread not started");
        changed_.wait(lock, [this] { return finished_; });
    }
    if (thread_.joinable())
        thread_.join();
}

std::exception_ptr TThread::FatalException() const
{
    std::lock_guard lock(mutex_);
    return fatal_;
}

void TThread::Synchronize(const std::function<void()>& call)
{
    MainThreadCalls::Call(call);
}

void TThread::ThreadProc()
{
    {
        std::unique_lock lock(mutex_);
        tid_ = gettid();
        changed_.notify_all();
        changed_.wait(lock, [this] { return started_ || cancelled_; });
        if (!started_)
            return;
    }
    // The guard: nothing that escapes the body leaves this thread.
    std::exception_ptr fatal;
    try {
        Execute();
    } catch (...) {
        fatal = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        fatal_ = fatal;
    }
    try {
        DoTerminate();
    } catch (...) {
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}
