// The thread facility: a thread that is created stopped and started once later, can be given
// the lowest priority and a name, runs calls on the main thread while it waits (Synchronize),
// and catches whatever escapes its body so that it always ends in an orderly way.
// Nothing here depends on Qt; the user interface plugs its event loop in through
// MainThreadCalls.h.
#pragma once

#include <exception>
#include <functional>
#include <string>

class TThread {
public:
    // The operating-system thread exists from here on but does not run Execute until Start.
    TThread();
    // Only a thread that has ended, or was never started, may be destroyed; the destructor of
    // a never-started thread lets it end without running Execute.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();               // once
    void SetLowestPriority();   // nice 19 on this thread alone
    bool Finished() const;      // Execute has returned (or thrown)
    void WaitFor();             // blocks until Finished()
    std::exception_ptr FatalException() const;  // what escaped Execute, if anything

protected:
    virtual void Execute() = 0;
    // Runs call on the main thread while this thread waits; an exception the call throws is
    // thrown again here.
    static void Synchronize(const std::function<void()>& call);
    // Names the calling thread for debuggers and /proc (at most 15 bytes are kept).
    static void SetCurrentThreadName(const std::string& name);
};
