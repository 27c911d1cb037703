// The registry of hidden temporary files and the end of every step at the application's end
// (TemporaryRegistry.h, AbandonPendingOutputs in OutputFile.h).
#include "system/TemporaryRegistry.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

#include "system/OutputFile.h"

namespace {

struct PendingOutputs {
    std::mutex mutex;  // guards the members below; never held during a system call
    std::condition_variable stepEnded;
    std::condition_variable never;  // what a step waits on once the outputs are abandoned
    std::list<RegisteredTemporary> temporaries;
    int stepsUnderWay = 0;
    bool abandoned = false;
};

// Never destroyed: threads may still wait on it when the process ends.
PendingOutputs& Pending()
{
    static PendingOutputs* pending = new PendingOutputs;
    return *pending;
}

}  // namespace

TemporaryStep::TemporaryStep()
{
    PendingOutputs& pending = Pending();
    std::unique_lock lock(pending.mutex);
    pending.never.wait(lock, [&] { return !pending.abandoned; });
    ++pending.stepsUnderWay;
}

TemporaryStep::~TemporaryStep()
{
    PendingOutputs& pending = Pending();
    std::lock_guard lock(pending.mutex);
    if (--pending.stepsUnderWay == 0)
        pending.stepEnded.notify_all();
}

TemporaryRegistration TemporaryStep::Register(int directory, std::size_t nameLength)
{
    PendingOutputs& pending = Pending();
    std::lock_guard lock(pending.mutex);
    return pending.temporaries.insert(
        pending.temporaries.end(), RegisteredTemporary{directory, std::string(nameLength, '\0')});
}

void TemporaryStep::Name(TemporaryRegistration registration, const std::string& name) noexcept
{
    std::lock_guard lock(Pending().mutex);
    std::copy(name.begin(), name.end(), registration->name.begin());
}

void TemporaryStep::Unregister(TemporaryRegistration registration) noexcept
{
    PendingOutputs& pending = Pending();
    std::lock_guard lock(pending.mutex);
    pending.temporaries.erase(registration);
}

void AbandonPendingOutputs()
{
    PendingOutputs& pending = Pending();
    std::unique_lock lock(pending.mutex);
    if (pending.abandoned)
        return;
    pending.abandoned = true;
    // Steps under way end by themselves; no later one starts.
    pending.stepEnded.wait(lock, [&] { return pending.stepsUnderWay == 0; });
    for (const RegisteredTemporary& temporary : pending.temporaries)
        if (!temporary.name.empty() && temporary.name.front() != '\0')
            ::unlinkat(temporary.directory, temporary.name.c_str(), 0);
    pending.temporaries.clear();
}
