#ifndef EXCHANGE_EWS_EWS_CLOCK_H
#define EXCHANGE_EWS_EWS_CLOCK_H

#include <ctime>
#include <functional>

// The library's one way to read the wall clock and to wait.  By default these are ACE_OS::time
// and ACE_OS::sleep; tests replace them to move time on without waiting for it.
namespace ews_clock
{
// Seconds since the epoch.
time_t now();
// Blocks the calling thread for the given number of seconds.
void sleep(unsigned int seconds);

// Replace the clock or the sleeper; an empty function restores the default.  Not thread-safe:
// set them before the code under test runs.
void set_clock(std::function<time_t()> clock);
void set_sleeper(std::function<void(unsigned int)> sleeper);
}

#endif
