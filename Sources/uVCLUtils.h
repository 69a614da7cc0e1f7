#pragma once

// Main-thread waits that keep the event loop alive: they sleep in 100 ms
// steps and process pending messages in between.

#include <cstdint>
#include <functional>

// Returns once more than Milliseconds have passed.
void Delay(uint32_t Milliseconds);

// Returns once Condition holds, checking it between Delay(100) steps. A
// condition that holds already returns at once, without processing messages.
void WaitUntil(const std::function<bool()>& Condition);
