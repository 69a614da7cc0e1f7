#pragma once

// Main-thread waits that keep the event loop alive: they sleep in 100 ms
// steps and process pending messages in between.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Returns once more than Milliseconds have passed.
void Delay(uint32_t Milliseconds);

// Returns once Condition holds, checking it between Delay(100) steps. A
// condition that holds already returns at once, without processing messages.
void WaitUntil(const std::function<bool()>& Condition);

// Starts FileName with Parameters as its one argument, as a child process
// leading a process group of its own (so that ending it reaches what it
// started). A start that fails raises EOSError with the shell's wording
// ("The specified file was not found.", "The operating system denied access
// to the specified file.", ...); other failures pass on as they are.
class TChildProcess;
// Environment: "NAME=value" entries added to the inherited environment.
std::unique_ptr<TChildProcess> ExecuteFile(const std::string& FileName, const std::string& Parameters,
                                           std::vector<std::string> Environment = {});
