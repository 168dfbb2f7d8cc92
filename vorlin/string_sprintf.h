#ifndef VORLIN_STRING_SPRINTF_H
#define VORLIN_STRING_SPRINTF_H

#include <cstdarg>
#include <string>

// printf-style formatting into a std::basic_string that grows as needed.  The formatting is the
// system's vsnprintf (through ACE_OS::vsnprintf), so the directives are the standard ones.

enum
{
  // The least room, in characters, that string_vsprintf offers to the formatter.
  STRING_SPRINTF_INITIAL_SIZE = 128
};

// The text that fmt and the arguments give; an empty string when the formatter fails.
template <class T>
std::basic_string<T> string_sprintf(const T* fmt, ...);

// Formats into s, replacing its content, or behind its present content when append is set.
// Returns the length of the whole of s afterwards, or the formatter's negative value; on failure
// s is back to its earlier content (append) or empty with its storage released (replace).  args
// is only read: every attempt formats from a fresh copy.  At most two formatting passes.
template <class T>
int string_vsprintf(std::basic_string<T>& s, const T* fmt, va_list args, bool append);

#include "vorlin/string_sprintf.inl"

#endif
