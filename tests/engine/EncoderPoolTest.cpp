// The encoder pool on its own, with encoders that only pretend to work: the memory admission
// within a small budget, the look-ahead, results in list order, and stopping.
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EncoderPool.h"
#include "Errors.h"

namespace {

// What every pretend encoder of one pool shares: the files' needs and a record of what was in
// flight. A file counts as in flight from its admission to the end of its work, a little less
// than the pool counts it, so whatever the record sees over budget the pool let through.
struct Ledger {
    std::vector<std::uint64_t> needs;
    std::uint64_t budget = 0;

    std::mutex mutex;
    std::uint64_t inFlight = 0;
    std::uint64_t largestInFlight = 0;
    int filesInFlight = 0;
    bool oversizedNotAlone = false;  // a file above the budget shared the pool with another
    std::vector<std::size_t> started;
    std::atomic<bool> hold{false};  // keeps every file in its work while set

    void Admitted(std::size_t index)
    {
        std::lock_guard lock(mutex);
        const bool oversized = needs[index] > budget;
        if (filesInFlight > 0 && (oversized || oversizedActive))
            oversizedNotAlone = true;
        oversizedActive = oversizedActive || oversized;
        inFlight += needs[index];
        ++filesInFlight;
        largestInFlight = std::max(largestInFlight, inFlight);
    }
    void Done(std::size_t index)
    {
        std::lock_guard lock(mutex);
        inFlight -= needs[index];
        --filesInFlight;
        if (needs[index] > budget)
            oversizedActive = false;
    }

private:
    bool oversizedActive = false;
};

class PretendEncoder : public EncoderPool::FileEncoder {
public:
    explicit PretendEncoder(Ledger& ledger) : ledger_(ledger) {}

    PreparedOutput Prepare(std::size_t index, EncoderPool::Admission& admission) override
    {
        {
            std::lock_guard lock(ledger_.mutex);
            ledger_.started.push_back(index);
        }
        PreparedOutput result;
        try {
            admission.Reserve(ledger_.needs[index]);
        } catch (...) {
            result.error = std::current_exception();
            return result;
        }
        ledger_.Admitted(index);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        while (ledger_.hold)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ledger_.Done(index);
        if (index % 7 == 3)
            result.error = std::make_exception_ptr(Exception("file " + std::to_string(index)));
        return result;
    }

private:
    Ledger& ledger_;
};

std::unique_ptr<EncoderPool> StartPool(Ledger& ledger, unsigned threads, std::size_t lookAhead)
{
    std::vector<std::unique_ptr<EncoderPool::FileEncoder>> encoders;
    for (unsigned i = 0; i < threads; ++i)
        encoders.push_back(std::make_unique<PretendEncoder>(ledger));
    EncoderPool::Limits limits;
    limits.filesInFlight = lookAhead;
    limits.memoryBudget = ledger.budget;
    return std::make_unique<EncoderPool>(ledger.needs.size(), limits, std::move(encoders));
}

std::string MessageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(EncoderPool, AdmitsFilesWithinTheBudgetAndAFileAboveItAlone)
{
    const struct {
        const char* name;
        std::vector<std::uint64_t> needs;
    } cases[] = {
        {"many files of a third of the budget", std::vector<std::uint64_t>(60, 34)},
        {"mixed sizes", {90, 10, 10, 50, 50, 1, 99, 100, 0, 40, 60, 30, 30, 30, 70, 5, 5, 5, 5, 95}},
        {"files above the budget among small ones", {10, 10, 250, 10, 10, 101, 10, 400, 400, 10, 10, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ledger ledger;
        ledger.needs = c.needs;
        ledger.budget = 100;
        auto pool = StartPool(ledger, 6, 12);
        for (std::size_t i = 0; i < c.needs.size(); ++i) {
            // Results come back in list order, each with what its file's work gave.
            const PreparedOutput result = pool->Take(i);
            EXPECT_EQ(result.error ? MessageOf(result.error) : "", i % 7 == 3 ? "file " + std::to_string(i) : "");
        }
        pool.reset();
        EXPECT_LE(ledger.largestInFlight, std::max(ledger.budget, *std::max_element(c.needs.begin(), c.needs.end())));
        EXPECT_FALSE(ledger.oversizedNotAlone);
        EXPECT_EQ(ledger.started.size(), c.needs.size());
    }
}

TEST(EncoderPool, HandsOutNoMoreThanTheLookAheadAndNothingOnceStopped)
{
    Ledger ledger;
    ledger.needs = std::vector<std::uint64_t>(100, 1);
    ledger.budget = 1000;
    ledger.hold = true;
    auto pool = StartPool(ledger, 4, 6);
    // With one file taken, the threads may have started at most the look-ahead of six beyond it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ledger.hold = false;
    pool->Take(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto started = [&] {
        std::lock_guard lock(ledger.mutex);
        return ledger.started.size();
    };
    EXPECT_LE(started(), 7u);
    EXPECT_THROW(pool->Take(2), Exception) << "files are taken in list order only";

    // Once stopped, taking results makes room that no thread fills. Files are handed out in
    // order, so the first startedAtStop have been started and will be finished; taking the
    // next one, which no thread took, says so at once.
    pool->Stop();
    const std::size_t startedAtStop = started();
    for (std::size_t i = 1; i < startedAtStop; ++i)
        pool->Take(i);
    EXPECT_THROW(pool->Take(startedAtStop), EncoderPool::PoolStopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool.reset();  // waits for the files in hand
    EXPECT_EQ(started(), startedAtStop);
}

}  // namespace
