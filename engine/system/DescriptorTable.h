// The process's table of open descriptors. The kernel grows it by doubling when a descriptor
// beyond it is asked for, and in a process of several threads each growth waits for an RCU
// grace period (some 10 ms measured on a 15-processor virtual machine) while every thread that
// asks for a descriptor beyond the old table waits with it. A job that holds thousands of
// unnamed outputs at once grows it in one step instead, before its encoders need the room.
#pragma once

#include <cstddef>

// Makes the table hold `descriptors` more than are open now (at most the open-file limit), in
// one growth; nothing where it already does. The table never shrinks, so later jobs of the
// process find the room made. Best effort: a failure leaves the table to grow as it would.
void GrowDescriptorTable(std::size_t descriptors) noexcept;
