#pragma once
#include <cstdint>
#include <string>

namespace tessorin::platform {

// The user this process acts as (its effective user id).
uint32_t effectiveUserId();

// This process's id.
uint32_t processId();

// Standard error is the system journal: JOURNAL_STREAM names its device and inode
// ("device:inode", as the service manager sets it for a service's output stream).
bool standardErrorIsJournal();

// Full path of the running executable; empty when the system cannot tell.
std::string executablePath();

// Makes a send to a vanished peer fail with an error instead of ending the process.
// Returns false when the process cannot set that up (the servent then refuses to start).
bool ignoreBrokenPipe();

// SIGTERM, SIGINT and SIGHUP become a request that the event loop reads with
// terminationRequested(); the handler itself only records the request.
void installTerminationHandlers();
bool terminationRequested();
// For tests and for a front end that handled the request itself.
void clearTerminationRequest();

// Hands memory the process has freed back to the system where the allocator keeps it (after
// a peer link that held much of it has gone). Costs a walk of the heap; call it rarely.
void returnFreedMemory();

}  // namespace tessorin::platform
