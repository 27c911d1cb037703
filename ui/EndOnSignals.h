// Ends the application on SIGTERM, SIGINT or SIGHUP the way Exit does: the event loop (and any
// dialog's loop inside it) returns with status 0, and start-up's end abandons a running job so
// that no temporary file stays. Call once, after the application object exists.
#pragma once

void EndOnSignals();
