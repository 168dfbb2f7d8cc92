#ifndef EXCHANGE_EWS_PAGINATOR_H
#define EXCHANGE_EWS_PAGINATOR_H

#include <algorithm>

// Cuts a count into consecutive (offset, limit) windows of a fixed step, the last one shorter.
//
//   Paginator p(total, step);
//   while (p.next())
//     use(p.offset(), p.limit());
//
// A negative total counts as 0 and a step is clamped to [0, total].  Iterate only with a step of
// at least 1: with a step of 0 and a positive total next() never returns false.  No sum can
// overflow, whatever the total.
class Paginator
{
public:
  Paginator(int total, int steps)
    : total_(std::max(0, total)), steps_(std::max(0, std::min(total_, steps))), offset_(0), curr_offset_(0),
      curr_limit_(steps_)
  {
  }

  // Moves to the next window; false once that window would start at or beyond the total.
  bool next()
  {
    curr_offset_ = offset_;
    curr_limit_ = steps_;
    // offset_ + steps_ <= total_ holds before and after, so neither sum overflows.
    offset_ += steps_;
    steps_ = std::min(total_ - offset_, steps_);
    return curr_offset_ < total_;
  }

  // Start of the current window.
  int offset() const { return curr_offset_; }
  // Size of the current window.
  int limit() const { return curr_limit_; }

private:
  const int total_;
  int steps_;
  int offset_;
  int curr_offset_;
  int curr_limit_;
};

#endif
