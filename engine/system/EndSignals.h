// Requests from outside to end the program: SIGTERM (the desktop session or a service manager
// ending it), SIGINT (Ctrl+C in a terminal) and SIGHUP (its terminal gone). Their handler only
// writes the signal's number into a pipe; the main thread watches the other end and ends the
// program the way its Exit does, so no work is ever done inside the handler. SIGXFSZ is
// ignored, so that a write past the process's file-size limit fails with "File too large"
// and is reported like a full disk, instead of killing the process mid-write.
#pragma once

namespace EndSignals {

// Installs the handlers and ignores SIGXFSZ, once per process; returns the pipe's read end,
// which is non-blocking and becomes readable when one of the signals has arrived. Throws
// Exception when the pipe or a handler cannot be had.
int Watch();

// Empties the pipe; returns the number of the last signal that arrived, or 0 when none has.
int Take();

}  // namespace EndSignals
