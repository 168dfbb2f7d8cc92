#ifndef TESTS_SUPPORT_COMMON_LOG_CAPTURE_H
#define TESTS_SUPPORT_COMMON_LOG_CAPTURE_H

#include <cstddef>
#include <string>
#include <vector>

#include <ace/Log_Priority.h>

namespace test_support
{
struct Log_Line
{
  ACE_Log_Priority priority;
  std::string text;  // exactly as formatted, trailing newline included
};

// Records every ACE log line of the process, from every thread, with its priority.
//
// Constructing one installs a process-wide ACE log backend (once per process) and clears what was
// recorded before, so a test sees only its own lines.  Set EWS_TEST_LOG_ECHO=1 to also copy the
// lines to standard error.
class Log_Capture
{
public:
  Log_Capture();

  void clear();
  std::vector<Log_Line> lines() const;
  // The texts logged at priority p, in order.
  std::vector<std::string> texts(ACE_Log_Priority p) const;
  // Number of lines at priority p.
  size_t count(ACE_Log_Priority p) const;
  // True when a line at priority p equals text exactly.
  bool contains(ACE_Log_Priority p, const std::string& text) const;
  // True when a line at priority p contains fragment.
  bool contains_fragment(ACE_Log_Priority p, const std::string& fragment) const;
  // True when any line, at any priority, contains fragment.
  bool any_contains(const std::string& fragment) const;
  // All lines, one per row with its priority name, for failure messages.
  std::string dump() const;
};

const char* priority_name(ACE_Log_Priority p);
}

#endif
