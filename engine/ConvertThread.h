// The worker of one conversion job: a thread that lists the job's sources, converts them one
// after another and reports to the main window after each file and at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "thread/Thread.h"

// How a job that ended on a failure is described to the window.
struct JobFailure {
    std::string source;      // the file that failed
    std::string message;     // why
    std::size_t converted;   // files written before it
};

// What the worker tells the main window. Each notice runs on the main thread while the worker
// waits.
class ConvertNotices {
public:
    virtual ~ConvertNotices() = default;
    virtual void Progress() = 0;                      // reads Converter's Percent
    virtual void done() = 0;                          // the job has ended
    virtual void JobFailed(const JobFailure& failure) = 0;  // sent after done
};

class Convert : public TThread {
public:
    explicit Convert(ConvertNotices& window);
    ~Convert() override;

    std::string InDir;
    std::string OutDir;
    std::uint8_t Percent = 0;
    bool Greyscale = false;
    bool ProgressiveEncoding = false;
    bool Smoothing = false;
    std::uint8_t Quality = 0;

protected:
    void Execute() override;

private:
    void ConvertFiles();
    void NameThread();

    ConvertNotices& window_;
};

// (k / count) * 100 rounded as the job publishes it: each step rounded to a 64-bit
// significand, the result to the nearest integer with halves to even.
std::uint8_t PercentDone(std::size_t k, std::size_t count);
