// The thread facility: a thread that is created stopped and started once later, can be given
// the lowest priority and a name, runs calls on the main thread while it waits (Synchronize),
// and catches whatever escapes its body so that it always ends in an orderly way.
// Nothing here depends on Qt; the user interface plugs its event loop in through
// MainThreadCalls.h.
//
// Lifetime: an object may be destroyed only when its thread has ended (Ended()) or was never
// started; destroying one whose thread still runs is a programming error and aborts the process.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Nice 19, the lowest priority, for the thread with kernel id tid alone; the rest of the process
// keeps its priority. Returns 0 or the system's error number.
int SetThreadLowestPriority(pid_t tid) noexcept;

// Every thread of a job runs at the lowest priority, so that the desktop and other programs keep
// precedence however many processors the job takes. The job's worker is lowered by whoever
// starts it (TThread::SetLowestPriority). A new thread takes the nice value of the thread that
// creates it, and a job may be conducted from a thread of normal priority (a tool, a test, a
// benchmark), so each helper thread of a job (an encoder, the sync thread, a thread of one large
// picture's encoding) lowers itself as the first thing it does, before it takes its name, and
// never counts on its creator's priority: a thread seen by its name has its priority already.
// Lowering one's own priority is always allowed; a failure would only leave the thread at the
// priority it was created with.
void EnterJobHelperThread(const std::string& name) noexcept;

// Names the calling thread for debuggers and /proc (at most 15 bytes are kept). A name the
// system refuses is ignored.
void NameCurrentThread(const std::string& name) noexcept;

// One turn of a spin-wait: the processor's pause, which lets the other hardware thread of the
// core run and spares the memory bus while a flag is read again. Each spin-wait says how long
// it spins, and why.
inline void PauseProcessor() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

class TThread {
public:
    // The operating-system thread exists from here on but does not run Execute until Start.
    // Throws Exception when the thread cannot be created.
    TThread();
    // A thread that was never started ends without running Execute.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Lets the thread run Execute. Once; a second call throws Exception.
    void Start();
    // Nice 19 for this thread alone; the rest of the process keeps its priority. May be called
    // before or after Start. Throws Exception with the system's reason on failure.
    void SetLowestPriority();
    // The thread's kernel id (as in /proc/self/task/TID), known from creation on.
    pid_t ThreadId() const noexcept { return tid_; }

    bool Started() const;
    // Execute has returned or thrown, and DoTerminate has run: the thread has nothing left to do.
    bool Finished() const;
    // Never started, or finished: the object may be destroyed without waiting.
    bool Ended() const;
    // Blocks until Finished(), then joins the thread. Must not be called before Start.
    void WaitFor();
    // What escaped Execute, if anything; set before DoTerminate runs.
    std::exception_ptr FatalException() const;

protected:
    // The thread body.
    virtual void Execute() = 0;
    // Runs on the thread after Execute has returned or thrown; what escapes it is dropped.
    virtual void DoTerminate() {}
    // Runs call on the main thread while this thread waits; an exception the call throws is
    // thrown again here.
    static void Synchronize(const std::function<void()>& call);
    // NameCurrentThread, for the thread body.
    static void SetCurrentThreadName(const std::string& name) { NameCurrentThread(name); }

private:
    void ThreadProc();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    pid_t tid_ = 0;
    bool started_ = false;
    bool cancelled_ = false;
    bool finished_ = false;
    std::exception_ptr fatal_;
    std::thread thread_;
};
