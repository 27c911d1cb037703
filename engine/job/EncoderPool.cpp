// The encoder threads of a job and the queue they share with the job thread: hand-out in list
// order within the look-ahead, memory admission in list order within the budget (small files
// ahead of their turn), results taken in list order; free threads lent to the pictures of the
// files in work.
#include "job/EncoderPool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "system/Errors.h"
#include "system/Thread.h"

namespace {

// Encoders waiting for room in the look-ahead are woken when a quarter of it is free.
constexpr std::size_t kWakeShareOfLookAhead = 4;

// A file's turn to be admitted usually comes within microseconds of its asking: when the
// encoder of the file before it has read that file's header. Its encoder watches for the turn
// this long before it sleeps, since a sleep and its wake-up take longer, and every file behind
// it waits for them: on a job of small files, where most files ask before their turn, sleeping
// at once made the admission a chain of wake-ups.
constexpr std::chrono::microseconds kAdmissionWatch{20};
constexpr unsigned kPausesPerClockReading = 32;

// A small file need not wait for its turn (EncoderPool.h): one whose reservation is at most
// this share of the budget divided by the files in flight, so that all of them together take
// at most this share.
constexpr std::uint64_t kSmallFilesShareOfBudget = 4;

}  // namespace

void EncoderPool::Admission::Reserve(std::uint64_t bytes)
{
    if (pool_ != nullptr) {
        withinBudget_ = pool_->Reserve(index_, bytes);
    } else if (std::exchange(reserved_, true)) {
        throw std::logic_error("A file's memory was reserved twice");
    }
}

void EncoderPool::Admission::LendThreads() noexcept
{
    lending_ = pool_ != nullptr && withinBudget_;
}

unsigned EncoderPool::Admission::Threads() const
{
    return lending_ ? static_cast<unsigned>(pool_->threads_.size() - 1) : 0;
}

unsigned EncoderPool::Admission::FreeThreads() const
{
    return lending_ ? pool_->FreeThreads() : 0;
}

void EncoderPool::Admission::Share(unsigned most, const std::function<bool()>& takeOne)
{
    if (lending_) {
        pool_->Share(most, takeOne);
        return;
    }
    while (takeOne()) {
    }
}

const std::atomic<bool>& EncoderPool::Admission::StopRequested() const
{
    static const std::atomic<bool> never{false};
    return pool_ != nullptr ? pool_->stopRequested_ : never;
}

EncoderPool::EncoderPool(std::size_t count, const Limits& limits,
                         std::vector<std::unique_ptr<FileEncoder>> encoders, std::size_t first)
    : count_(count), budget_(limits.memoryBudget), encoders_(std::move(encoders)),
      slots_(std::max<std::size_t>(limits.filesInFlight, 1)), nextHandOut_(first),
      nextAdmit_(first), admittedUpTo_(first), nextTake_(first),
      wakeBatch_(std::max<std::size_t>(slots_.size() / kWakeShareOfLookAhead, 1)),
      smallFileBytes_(budget_ / kSmallFilesShareOfBudget / slots_.size())
{
    // One thread per encoder object, as many as the system gives: a job with fewer threads is
    // slower, never wrong. They are started one after another without waiting for each to run:
    // each sets its own priority and name before it takes a file. Room for every id is made
    // first, so that a starting thread cannot fail to note its own.
    threadIds_.reserve(encoders_.size());
    threads_.reserve(encoders_.size());
    // Each thread offers the work of one picture at a time at most.
    offers_.reserve(encoders_.size());
    try {
        for (auto& encoder : encoders_)
            threads_.push_back(
                std::make_unique<StackThread>(kStackBytes, [this, &encoder] { Serve(*encoder); }));
    } catch (...) {
        if (!threads_.empty())
            return;
        try {
            throw;
        } catch (const std::system_error& error) {
            throw Exception(std::string("Thread creation error: ") + error.what(),
                            error.code().value());
        }
    }
}

EncoderPool::~EncoderPool()
{
    Stop();
    threads_.clear();
}

void EncoderPool::Stop()
{
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stopRequested_ = true;
    roomForWork_.notify_all();
    for (Slot& slot : slots_)
        slot.admissionTurn.notify_all();
    resultReady_.notify_all();
}

std::vector<pid_t> EncoderPool::ThreadIds() const
{
    std::unique_lock lock(mutex_);
    threadStarted_.wait(lock, [this] { return threadIds_.size() == threads_.size(); });
    return threadIds_;
}

void EncoderPool::Serve(FileEncoder& encoder)
{
    EnterJobHelperThread("ConvertEncode");
    const auto workOrEnd = [this] {
        return stopping_ || FileToHandOut() || OfferWithRoom() != nullptr || NothingLeft();
    };
    // The lock is let go only for the work on a file, on an offer, and while the encoder idles:
    // finishing one file and taking the next is one hand-off.
    std::unique_lock lock(mutex_);
    threadIds_.push_back(gettid());
    threadStarted_.notify_all();
    for (;;) {
        if (!workOrEnd()) {
            ++waitingForWork_;
            lock.unlock();
            encoder.Idle();
            lock.lock();
            roomForWork_.wait(lock, workOrEnd);
            --waitingForWork_;
        }
        if (stopping_)
            break;
        if (FileToHandOut())
            PrepareNext(encoder, lock);
        else if (Offer* offer = OfferWithRoom())
            Help(*offer, lock);
        else
            break;  // nothing left
    }
    lock.unlock();
    encoder.Idle();
}

void EncoderPool::PrepareNext(FileEncoder& encoder, std::unique_lock<std::mutex>& lock)
{
    // A file's slot is free once the file that last used it has been taken.
    assert(nextHandOut_ < nextTake_ + slots_.size());
    const std::size_t index = nextHandOut_++;
    ++preparing_;
    lock.unlock();
    Admission admission(this, index);
    PreparedOutput result;
    try {
        result = encoder.Prepare(index, admission);
    } catch (...) {
        // Prepare keeps its errors; anything else still has to reach the job thread.
        result.error = std::current_exception();
    }
    lock.lock();
    --preparing_;
    Finish(index, std::move(result));
    // The threads that stay for the pictures of files in work may end now.
    if (NothingLeft() && waitingForWork_ > 0)
        roomForWork_.notify_all();
}

void EncoderPool::Help(Offer& offer, std::unique_lock<std::mutex>& lock)
{
    ++offer.lent;
    while (!stopping_ && !FileToHandOut()) {
        lock.unlock();
        const bool more = (*offer.takeOne)();
        lock.lock();
        if (!more) {
            offer.exhausted = true;
            break;
        }
    }
    if (--offer.lent == 0)
        helpEnded_.notify_all();
}

EncoderPool::Offer* EncoderPool::OfferWithRoom() const
{
    for (Offer* offer : offers_)
        if (!offer->exhausted && offer->lent < offer->most)
            return offer;
    return nullptr;
}

unsigned EncoderPool::FreeThreads() const
{
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(waitingForWork_);
}

void EncoderPool::Share(unsigned most, const std::function<bool()>& takeOne)
{
    Offer offer{&takeOne, most};
    bool wake = false;
    if (most > 0) {
        std::lock_guard lock(mutex_);
        offers_.push_back(&offer);
        wake = waitingForWork_ > 0;
    }
    // Woken after the lock is let go, so that they do not wake only to wait for it.
    if (wake)
        roomForWork_.notify_all();
    while (takeOne()) {
    }
    if (most == 0)
        return;
    std::unique_lock lock(mutex_);
    offer.exhausted = true;
    helpEnded_.wait(lock, [&] { return offer.lent == 0; });
    std::erase(offers_, &offer);
}

bool EncoderPool::Reserve(std::size_t index, std::uint64_t bytes)
{
    std::unique_lock lock(mutex_);
    Slot& slot = SlotOf(index);
    if (slot.passedAdmission)
        throw std::logic_error("A file's memory was reserved twice");
    const auto aheadOfTurn = [&] { return bytes <= smallFileBytes_ && !heldSeen_ && Fits(bytes); };
    if (index != nextAdmit_ && !aheadOfTurn()) {
        lock.unlock();
        const auto watchUntil = std::chrono::steady_clock::now() + kAdmissionWatch;
        const auto turnCame = [&] {
            return admittedUpTo_.load(std::memory_order_relaxed) >= index ||
                   stopRequested_.load(std::memory_order_relaxed);
        };
        // The clock is read once every kPausesPerClockReading turns: reading it costs more
        // than the pause.
        for (unsigned turn = 1; !turnCame(); ++turn) {
            PauseProcessor();
            if (turn % kPausesPerClockReading == 0 &&
                std::chrono::steady_clock::now() >= watchUntil)
                break;
        }
        lock.lock();
    }
    // At its turn every file before this one has reserved or finished, so whatever is in
    // flight comes before it and will be taken before it, or is a small file that goes ahead
    // and ends without waiting for anything: the wait ends.
    slot.admissionTurn.wait(lock, [&] {
        return stopping_ || (index == nextAdmit_ && (inFlight_ == 0 || Fits(bytes))) ||
               (index != nextAdmit_ && aheadOfTurn());
    });
    if (stopping_)
        throw PoolStopped{};
    slot.aheadOfTurn = index != nextAdmit_;
    slot.reserved = bytes;
    slot.passedAdmission = true;
    inFlight_ += bytes;
    AdvanceAdmission();
    return bytes <= budget_;
}

void EncoderPool::AdvanceAdmission()
{
    const std::size_t before = nextAdmit_;
    while (nextAdmit_ < nextHandOut_ && SlotOf(nextAdmit_).passedAdmission)
        ++nextAdmit_;
    if (nextAdmit_ != before) {
        admittedUpTo_.store(nextAdmit_, std::memory_order_relaxed);
        WakeNextAdmission();
    }
}

void EncoderPool::WakeNextAdmission()
{
    // Only the file whose turn it is can be admitted; it alone waits on its slot.
    if (nextAdmit_ < nextHandOut_)
        SlotOf(nextAdmit_).admissionTurn.notify_one();
}

void EncoderPool::Finish(std::size_t index, PreparedOutput result)
{
    Slot& slot = SlotOf(index);
    // A stream that waits in memory for its turn keeps its share of the budget until then;
    // once one does, no file goes ahead of its turn any more, and one that went ahead lets go
    // of its share all the same (EncoderPool.h).
    std::uint64_t held = result.file ? std::min(result.file->HeldBytes(), slot.reserved) : 0;
    if (held != 0)
        heldSeen_ = true;
    if (slot.aheadOfTurn)
        held = 0;
    if (held != slot.reserved)
        WakeNextAdmission();
    inFlight_ -= slot.reserved - held;
    slot.reserved = held;
    slot.result = std::move(result);
    slot.ready = true;
    slot.passedAdmission = true;
    AdvanceAdmission();
    if (index == nextTake_)
        resultReady_.notify_one();
}

PreparedOutput EncoderPool::Take(std::size_t index)
{
    return *TakeWithin(index, std::nullopt);
}

std::optional<PreparedOutput> EncoderPool::TakeBy(std::size_t index,
                                                  std::chrono::steady_clock::time_point deadline)
{
    return TakeWithin(index, deadline);
}

std::optional<PreparedOutput>
EncoderPool::TakeWithin(std::size_t index,
                        std::optional<std::chrono::steady_clock::time_point> deadline)
{
    std::optional<PreparedOutput> result;
    bool wakeEncoders = false;
    {
        std::unique_lock lock(mutex_);
        if (index != nextTake_)
            throw Exception("Prepared files must be taken in list order");
        Slot& slot = SlotOf(index);
        // Once stopping, a file that no encoder took will never be ready.
        const auto settled = [&] { return Settled(index); };
        // A deadline already past only looks: a timed wait that ends at once still costs the
        // job thread tens of microseconds while the encoders signal the same condition.
        if (!deadline)
            resultReady_.wait(lock, settled);
        else if (!settled() && (std::chrono::steady_clock::now() >= *deadline ||
                                !resultReady_.wait_until(lock, *deadline, settled)))
            return result;
        if (!slot.ready)
            throw PoolStopped{};
        result = std::move(slot.result);
        inFlight_ -= slot.reserved;
        if (slot.reserved != 0)
            WakeNextAdmission();
        slot.ready = false;
        slot.passedAdmission = false;
        slot.aheadOfTurn = false;
        slot.reserved = 0;
        ++nextTake_;
        // Encoders that wait for room are woken once a share of the look-ahead is free (or all
        // the files left fit), not file by file: each then takes file after file without
        // waiting.
        const std::size_t left = count_ - std::min(nextHandOut_, count_);
        wakeEncoders = waitingForWork_ > 0 &&
                       nextTake_ + slots_.size() - nextHandOut_ >= std::min(wakeBatch_, left);
    }
    // Woken after the lock is let go, so that they do not wake only to wait for it.
    if (wakeEncoders)
        roomForWork_.notify_all();
    return result;
}
