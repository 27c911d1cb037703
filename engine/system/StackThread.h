// A joinable thread on a stack of a size chosen by the caller, mapped by this object and
// unmapped as soon as the thread is joined. The C library keeps the stacks of ended threads
// that it mapped itself for later threads (tens of MiB of address space, 8 MiB each by
// default); under an address-space limit that cache can keep a job from the memory it needs
// once its helper threads have ended. A stack mapped here goes back to the system at the join.
// The lowest page of the mapping is a guard page, so an overflow faults instead of writing
// into whatever lies below.
#pragma once

#include <cstddef>
#include <functional>

class StackThread {
public:
    // Starts body on a new thread with a stack of stackBytes (rounded up to whole pages).
    // Throws std::system_error when the stack cannot be mapped or the thread cannot be created.
    StackThread(std::size_t stackBytes, std::function<void()> body);
    // Joins the thread.
    ~StackThread();
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;

    // Waits for the thread to end and unmaps its stack. Once; later calls do nothing.
    void Join() noexcept;

    // After Join: how many bytes of the stack the thread ever touched, counted in whole pages
    // from its top (stacks grow down). For the measurement that sets a stack's size.
    std::size_t StackBytesTouched() const noexcept { return touched_; }

private:
    static void* Run(void* self) noexcept;

    std::function<void()> body_;
    void* mapping_ = nullptr;
    std::size_t mappingBytes_ = 0;
    std::size_t touched_ = 0;
    unsigned long thread_ = 0;  // pthread_t
    bool joinable_ = false;
};
