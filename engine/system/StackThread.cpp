// StackThread over pthread_create with pthread_attr_setstack. How much of the stack a thread
// touched is read from the kernel (mincore) before the mapping goes: a page of an anonymous
// mapping is resident only once it has been written.
#include "system/StackThread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace {

std::size_t PageBytes() noexcept
{
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t RoundUpToPages(std::size_t bytes) noexcept
{
    const std::size_t page = PageBytes();
    return (bytes + page - 1) / page * page;
}

[[noreturn]] void Fail(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

StackThread::StackThread(std::size_t stackBytes, std::function<void()> body)
    : body_(std::move(body))
{
    const std::size_t page = PageBytes();
    const std::size_t stack = RoundUpToPages(stackBytes);
    mappingBytes_ = stack + page;
    void* mapping = ::mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        Fail(errno, "cannot map a thread's stack");
    mapping_ = mapping;
    auto* base = static_cast<unsigned char*>(mapping_);
    int error = ::mprotect(base, page, PROT_NONE) == 0 ? 0 : errno;
    pthread_attr_t attributes;
    if (error == 0)
        error = ::pthread_attr_init(&attributes);
    if (error == 0) {
        error = ::pthread_attr_setstack(&attributes, base + page, stack);
        pthread_t thread{};
        if (error == 0)
            error = ::pthread_create(&thread, &attributes, &StackThread::Run, this);
        ::pthread_attr_destroy(&attributes);
        if (error == 0) {
            thread_ = thread;
            joinable_ = true;
            return;
        }
    }
    ::munmap(mapping_, mappingBytes_);
    mapping_ = nullptr;
    Fail(error, "cannot create a thread");
}

StackThread::~StackThread()
{
    Join();
}

void* StackThread::Run(void* self) noexcept
{
    static_cast<StackThread*>(self)->body_();
    return nullptr;
}

void StackThread::Join() noexcept
{
    if (!joinable_)
        return;
    ::pthread_join(static_cast<pthread_t>(thread_), nullptr);
    joinable_ = false;
    const std::size_t page = PageBytes();
    auto* stack = static_cast<unsigned char*>(mapping_) + page;
    const std::size_t pages = mappingBytes_ / page - 1;
    // The lowest resident page, read a chunk of pages at a time from the bottom.
    constexpr std::size_t kPagesPerQuery = 256;
    unsigned char resident[kPagesPerQuery];
    std::size_t lowest = pages;
    for (std::size_t first = 0; first < pages && lowest == pages; first += kPagesPerQuery) {
        const std::size_t count = std::min(kPagesPerQuery, pages - first);
        if (::mincore(stack + first * page, count * page, resident) != 0)
            break;
        for (std::size_t i = 0; i < count && lowest == pages; ++i)
            if (resident[i] & 1)
                lowest = first + i;
    }
    touched_ = (pages - lowest) * page;
    ::munmap(mapping_, mappingBytes_);
    mapping_ = nullptr;
}
