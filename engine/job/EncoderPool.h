// The encoder threads of a job that runs on several processors. They convert the job's files
// ahead of their turn, each into a complete temporary file in its output directory (unnamed
// where the system allows, OutputFile.h); the job thread takes the results in list order and
// alone makes each output appear (the link or rename). What a job on the pool gives against a
// job on one thread is told in ConvertThread.h.
//
// Files are handed out in list order, at most filesInFlight of them from the oldest file not
// yet taken on (the ring of slots holds exactly so many). Before a file's pixels are allocated
// its encoder reserves the memory the file needs (EncodingMemoryEstimate). Files are admitted
// in list order, each once every file before it has reserved or finished without reserving; a
// reservation is granted while the sum of the files in flight stays within the memory budget,
// or when nothing else is in flight, so a file bigger than the budget runs alone. So whatever
// holds memory while a file waits comes before it in the list and is taken before it: the file
// the job thread takes next never waits for memory behind later files that wait themselves,
// and no wait can last for ever. A finished file's reservation ends with it, its stream being
// on disk, or, where the stream has to wait in memory, when the job thread takes it; while such
// streams fill the budget the pool simply looks less far ahead.
//
// Small files go ahead of their turn: one that reserves at most a quarter of the budget over
// the files in flight is admitted as soon as it fits, whatever the files before it have done,
// so that all of them together hold at most a quarter of the budget, each only while it is
// encoded. Strict order made a job of small files a chain of wake-ups, one encoder after
// another (on 5,000 tiny files, 94 % of the files asked before their turn and slept). A file
// that waits for its turn then waits for small files that wait for nothing. Where streams wait
// in memory, one held stream ends this for the pool, and a small file that went ahead lets go
// of its reservation when it finishes even so: at most that quarter of the budget goes
// uncounted once per pool, instead of later files' held streams filling the budget before an
// earlier file, which would then wait for ever. Results not taken stay until the pool
// is destroyed, which drops them and so their temporary files.
//
// A thread with no file to take works on a large picture that another thread encodes: the
// pool lends its free threads to the encodings of its files (ThreadLender, ParallelJpeg.h;
// Admission::LendThreads says to which), so that a job of many files and one huge picture does
// not end on one processor. Files come first: a lent thread goes back to them between two
// pieces of the picture's work (a band of rows, a segment of a scan) as soon as there is a file
// to hand out. The picture's memory, the parallel encoder's included, is its file's
// reservation (EncodingMemoryEstimate); a lent thread takes none of its own. A thread with no
// file left stays while any file is still in work, to be lent to it.
//
// Shared state is the queue of slots and the offers of work below and nothing else, under one
// mutex. Stopping is a state the encoders read: they end at the next file, or at the next band
// of rows of the file in hand (the stop flag reaches the encoder, and the threads lent to it),
// and drop what they prepared. Each thread runs on a stack of kStackBytes that goes back to the
// system when the pool is destroyed (system/StackThread.h). Nothing here depends on the user
// interface.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "conversion/Conversion.h"
#include "formats/ParallelJpeg.h"
#include "system/Errors.h"
#include "system/StackThread.h"

class EncoderPool {
public:
    // The stack of each encoder thread. Converting every file of the test corpus (each layout of
    // the reader, embedded PNG and JPEG streams, progressive encoding) touches 36 KiB of it, and
    // the depth does not grow with a picture's size; a sanitizer's instrumentation makes every
    // frame several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr std::size_t kStackBytes = std::size_t{4} << 20;
#else
    static constexpr std::size_t kStackBytes = std::size_t{512} << 10;
#endif

    struct Limits {
        std::size_t filesInFlight = 1;   // files handed out and not yet taken, at most; at least 1
        std::uint64_t memoryBudget = 0;  // bytes the files in flight may reserve together
    };

    // What an encoder thread passes to its file's work: the way to reserve memory.
    // It also lends the file's encoding the pool's free threads, once the file may have them.
    class Admission : public ThreadLender {
    public:
        // For a file converted outside any pool (by the job thread alone): nothing to wait for,
        // and no stop.
        static Admission WithoutPool() { return Admission(nullptr, 0); }

        // Blocks until the file may allocate bytes: they fit the budget beside the files in
        // flight, or none is in flight, and no earlier file is still waiting. Throws
        // PoolStopped when the pool stops meanwhile. Once per file: a second call throws
        // std::logic_error.
        void Reserve(std::uint64_t bytes);
        // Set once the pool is stopping: work on the file may end at once (EStopped).
        const std::atomic<bool>& StopRequested() const;

        // After Reserve: the file's encoding may take the pool's threads that have no file,
        // where its memory was reserved within the budget. A file above the budget runs alone
        // and stays on its own thread: what the parallel encoder holds on other threads would
        // come on top of a reservation that is already more than the budget.
        void LendThreads() noexcept;
        // This admission as the lender of the file's encoding (it lends nothing before
        // LendThreads); null without a pool.
        ThreadLender* Lender() { return pool_ != nullptr ? this : nullptr; }

        // ThreadLender, on the file's encoder thread.
        unsigned Threads() const override;
        unsigned FreeThreads() const override;
        void Share(unsigned most, const std::function<bool()>& takeOne) override;

    private:
        friend class EncoderPool;
        Admission(EncoderPool* pool, std::size_t index) : pool_(pool), index_(index) {}
        EncoderPool* pool_;
        std::size_t index_;
        bool reserved_ = false;      // without a pool
        bool withinBudget_ = false;  // reserved no more than the budget
        bool lending_ = false;
    };

    // Thrown by Admission::Reserve once the pool is stopping, and by Take for a file that will
    // never be prepared.
    using PoolStopped = EStopped;

    // The work of one encoder thread: one object per thread, used for every file it is given.
    class FileEncoder {
    public:
        virtual ~FileEncoder() = default;
        // Runs on the encoder thread; keeps every error in the result rather than throwing.
        virtual PreparedOutput Prepare(std::size_t index, Admission& admission) = 0;
        // The thread has no file to work on for now, or no more: what the last file left in
        // memory should go.
        virtual void Idle() noexcept {}
    };

    // Job set-up, on the job thread: one encoder object per thread and the threads themselves,
    // named "ConvertEncode" and at the lowest priority, already at work on files first,
    // first + 1, ... of count. Where the system gives fewer threads than encoders, the pool runs
    // with those it could start; throws Exception when not even one thread can be created.
    EncoderPool(std::size_t count, const Limits& limits,
                std::vector<std::unique_ptr<FileEncoder>> encoders, std::size_t first = 0);
    // Stops the pool and waits for each thread to end, at the next band of rows of the file in
    // hand at the latest; their stacks go back to the system.
    ~EncoderPool();
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    // Job thread: waits for file index, which must be the oldest not yet taken, and hands over
    // its result. Once the pool is stopping, a file no encoder took throws PoolStopped at once;
    // one in an encoder's hands is still waited for. A file that failed here has not yet failed
    // the job (ConvertThread.h).
    PreparedOutput Take(std::size_t index);

    // Job thread: Take, waiting no longer than deadline; empty when the file was not ready by
    // then. One hand-off under the lock for a file that is ready.
    std::optional<PreparedOutput> TakeBy(std::size_t index,
                                         std::chrono::steady_clock::time_point deadline);

    // No file is handed out or admitted any more, and the files in hand end at their next band
    // of rows; results not yet taken stay until the pool is destroyed.
    void Stop();

    // The files handed out and not yet taken, at most (Limits::filesInFlight).
    std::size_t FilesInFlight() const { return slots_.size(); }

    // The threads' kernel ids, for tests and tools; waits until every thread has started.
    std::vector<pid_t> ThreadIds() const;

private:
    // Work on a file's picture that the pool's free threads may join (Share).
    struct Offer {
        const std::function<bool()>* takeOne;
        unsigned most;           // lent threads at once, at most
        unsigned lent = 0;       // lent threads in takeOne or about to call it
        bool exhausted = false;  // takeOne has said there is nothing left: nobody joins any more
    };

    struct Slot {
        bool ready = false;
        bool passedAdmission = false;  // reserved, or finished without reserving
        bool aheadOfTurn = false;      // a small file admitted before its turn
        std::uint64_t reserved = 0;
        PreparedOutput result;
        // The encoder of the slot's file waiting for its reservation; woken when its turn may
        // have come, not when another file's has.
        std::condition_variable admissionTurn;
    };

    // What each admission lends (ThreadLender), on the encoder threads.
    unsigned FreeThreads() const;
    void Share(unsigned most, const std::function<bool()>& takeOne);

    // Encoder thread: gives out files and encodes them, or works on other files' pictures,
    // until there are none or the pool stops.
    void Serve(FileEncoder& encoder);
    // Encoder thread, lock held: prepares the next file to hand out.
    void PrepareNext(FileEncoder& encoder, std::unique_lock<std::mutex>& lock);
    // Encoder thread, lock held: works on the offer until it is exhausted or the thread is
    // wanted back (FileToHandOut, or the pool stops).
    void Help(Offer& offer, std::unique_lock<std::mutex>& lock);
    // Under the lock: a file is there to hand out; an offer a thread may join; no file is left
    // to hand out and none is in work, so no offer can come any more.
    bool FileToHandOut() const
    {
        return nextHandOut_ < count_ && nextHandOut_ < nextTake_ + slots_.size();
    }
    Offer* OfferWithRoom() const;
    bool NothingLeft() const { return nextHandOut_ >= count_ && preparing_ == 0; }
    // Returns whether bytes are within the budget.
    bool Reserve(std::size_t index, std::uint64_t bytes);
    void Finish(std::size_t index, PreparedOutput result);  // under the lock
    // Moves nextAdmit_ past the files that have passed admission; under the lock.
    void AdvanceAdmission();
    // The file whose turn it is to be admitted may go on: its turn came, or memory was freed.
    // Under the lock.
    void WakeNextAdmission();
    Slot& SlotOf(std::size_t index) { return slots_[index % slots_.size()]; }
    // File index is ready, or, the pool stopping, no encoder took it and none will; under the lock.
    bool Settled(std::size_t index)
    {
        return SlotOf(index).ready || (stopping_ && index >= nextHandOut_);
    }
    // Take and TakeBy, without a deadline where it is empty.
    std::optional<PreparedOutput>
    TakeWithin(std::size_t index, std::optional<std::chrono::steady_clock::time_point> deadline);
    bool Fits(std::uint64_t bytes) const
    {
        return bytes <= budget_ && inFlight_ <= budget_ - bytes;
    }

    const std::size_t count_;
    const std::uint64_t budget_;
    std::vector<std::unique_ptr<FileEncoder>> encoders_;
    std::vector<std::unique_ptr<StackThread>> threads_;

    mutable std::mutex mutex_;
    mutable std::condition_variable threadStarted_;
    std::vector<pid_t> threadIds_;           // as each thread has started
    std::condition_variable roomForWork_;    // encoders waiting for a file to take
    std::condition_variable resultReady_;    // the job thread waiting for its next file
    std::vector<Slot> slots_;                // file i in slots_[i % size], for the files in flight
    std::size_t nextHandOut_;                // the next file to give to an encoder
    std::size_t nextAdmit_;                  // the only file that may be admitted now
    std::atomic<std::size_t> admittedUpTo_;  // nextAdmit_, for a file's encoder to watch unlocked
    std::size_t nextTake_;                   // the next file the job thread takes
    // Free slots that wake the encoders waiting for work: a share of the look-ahead, at least 1.
    const std::size_t wakeBatch_;
    const std::uint64_t smallFileBytes_;  // what a file that may go ahead of its turn reserves
    bool heldSeen_ = false;               // a stream waited in memory: no file goes ahead any more
    std::uint64_t inFlight_ = 0;          // bytes reserved by files admitted and not yet finished
    std::size_t waitingForWork_ = 0;      // encoders waiting on roomForWork_
    std::size_t preparing_ = 0;           // files handed out and not yet finished
    std::vector<Offer*> offers_;          // work on the files' pictures that free threads may join
    std::condition_variable helpEnded_;   // an encoder waiting for its lent threads to leave
    bool stopping_ = false;
    std::atomic<bool> stopRequested_{false};  // stopping_, for the encoders' work to read
};
