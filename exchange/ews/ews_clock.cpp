/*
 * Reads the wall clock and waits through two replaceable function slots, each a function-local
 * static created on first use; while a slot is empty, now and sleep fall back to ACE_OS::time and
 * ACE_OS::sleep.
 */
#include "exchange/ews/ews_clock.h"

#include <utility>

#include <ace/OS_NS_time.h>
#include <ace/OS_NS_unistd.h>

namespace ews_clock
{
namespace
{
std::function<time_t()>& clock_fn()
{
  static std::function<time_t()> fn;
  return fn;
}

std::function<void(unsigned int)>& sleeper_fn()
{
  static std::function<void(unsigned int)> fn;
  return fn;
}
}

time_t now()
{
  const std::function<time_t()>& fn = clock_fn();
  return fn ? fn() : ACE_OS::time(0);
}

void sleep(unsigned int seconds)
{
  const std::function<void(unsigned int)>& fn = sleeper_fn();
  if (fn)
    fn(seconds);
  else
    ACE_OS::sleep(seconds);
}

void set_clock(std::function<time_t()> clock)
{
  clock_fn() = std::move(clock);
}

void set_sleeper(std::function<void(unsigned int)> sleeper)
{
  sleeper_fn() = std::move(sleeper);
}
}
