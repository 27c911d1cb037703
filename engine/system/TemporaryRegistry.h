// The registry of the hidden temporary files that exist, for the application's end
// (AbandonPendingOutputs, OutputFile.h). Each creation, rename and removal of a temporary file
// is a step: steps run side by side on any number of threads, but once the outputs are
// abandoned no step starts any more, so that AbandonPendingOutputs can remove every registered
// file and none can appear afterwards.
#pragma once

#include <cstddef>
#include <list>
#include <string>

// A hidden temporary file, by its directory's descriptor and its name there.
struct RegisteredTemporary {
    int directory = -1;
    std::string name;  // all '\0' until the file exists
};
using TemporaryRegistration = std::list<RegisteredTemporary>::iterator;

// One creation, rename or removal of a temporary file, with the changes of its registration.
// Once the outputs are abandoned a step never starts: its thread waits until the process ends.
class TemporaryStep {
public:
    TemporaryStep();
    ~TemporaryStep();
    TemporaryStep(const TemporaryStep&) = delete;
    TemporaryStep& operator=(const TemporaryStep&) = delete;

    // An entry for a hidden file about to be made in directory under a name nameLength long,
    // made before the file, so that Name needs no allocation and cannot fail. Throws
    // std::bad_alloc.
    TemporaryRegistration Register(int directory, std::size_t nameLength);

    // The registered file exists, under name (of the length registered).
    void Name(TemporaryRegistration registration, const std::string& name) noexcept;

    // The registered file has its output's name, or is gone: nothing of it to remove.
    void Unregister(TemporaryRegistration registration) noexcept;
};
