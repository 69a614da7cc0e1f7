#pragma once

// Requests to end the process (SIGTERM, SIGINT, SIGHUP) as a descriptor that
// an event loop can wait on; SIGPIPE is ignored so that writing to a closed
// pipe or socket fails with an error instead of ending the process.

// Installs the handlers once; returns a descriptor that becomes readable when
// an end is requested. Call on the main thread before other threads start.
int InstallTerminationHandlers();

bool TerminationRequested();
