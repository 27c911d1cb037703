// The job benchmark's way to measure what the syncs of a job cost, without a switch in the
// product: this executable defines fdatasync, fsync and syncfs itself, so that every call of
// them in the process (the engine's among them) comes here before the C library's. Each call
// is passed on to the C library's own, unless syncs are turned off: then it returns at once, as
// a sync that succeeded. The product has no such definitions and always syncs.
#pragma once

// Whether the sync calls reach the system (by default they do). Takes effect for the calls made
// afterwards, on every thread.
void SetSyncsReachTheSystem(bool on) noexcept;
