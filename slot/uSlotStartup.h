#pragma once

// The slot helper's life: start the browser, tell the parent process the
// port (or "ERROR" and the reason) through the reply file and the start
// event, serve commands, and end with the parent, on "close", on SIGTERM or
// when the browser ends, never leaving the browser behind.
//
// The reply file holds the port and a fresh secret that every connection must
// open with (see uSlotServer.h). Script and options files are taken only from
// the folder named by ORVANE_SLOT_FILES_FOLDER, which the program sets to its
// private temporary folder; without it the slot does not start.
//
// The browser is Debian's Chromium unless ORVANE_SLOT_BROWSER names another
// program; ORVANE_SLOT_BROWSER_ARGS adds arguments to it, one per line.
// ORVANE_SLOT_NAVIGATE_TIMEOUT_MS shortens the 30-second page-load limit (at
// least 1000) for tests.

// Runs the slot for the parent ParentPid; returns the exit code.
int RunSlot(int ParentPid);
