#ifndef VORLIN_EXPONENTIAL_BACKOFF_ITERATOR_H
#define VORLIN_EXPONENTIAL_BACKOFF_ITERATOR_H

#include <cstdint>
#include <iterator>

// A forward iterator over the waits of an exponential back-off, in whole seconds.
//
// Exponential_Backoff_Iterator(slot, max_retries, cap, jitter):
// - yields max_retries + 1 positions: the first attempt and max_retries retries.  The count is
//   kept in 64 bits, so even the largest unsigned 32-bit maximum yields its positions;
// - the delay at position k (0-based) is slot * 2^k, capped at cap, computed without overflow;
//   with jitter it is drawn uniformly from [0, that delay] once per position, without jitter
//   there is no randomness;
// - cumulation() is the sum of the delays of the positions before the current one (0 at the
//   first position), saturating at the largest unsigned 32-bit value.
// A default-constructed iterator is the end; an iterator equals the end once it has been
// advanced past its last position.
class Exponential_Backoff_Iterator
{
public:
  typedef std::forward_iterator_tag iterator_category;
  typedef unsigned int value_type;
  typedef std::ptrdiff_t difference_type;
  typedef const unsigned int* pointer;
  typedef const unsigned int& reference;

  Exponential_Backoff_Iterator();
  Exponential_Backoff_Iterator(unsigned int slot, unsigned int max_retries, unsigned int cap, bool jitter);

  reference operator*() const { return delay_; }
  pointer operator->() const { return &delay_; }

  Exponential_Backoff_Iterator& operator++();
  Exponential_Backoff_Iterator operator++(int);

  bool operator==(const Exponential_Backoff_Iterator& rhs) const;
  bool operator!=(const Exponential_Backoff_Iterator& rhs) const { return !(*this == rhs); }

  unsigned int cumulation() const { return cumulation_; }
  // 0-based index of the current position.
  uint64_t position() const { return position_; }

private:
  bool at_end() const { return position_ >= positions_; }
  void compute_delay();

  unsigned int slot_;
  unsigned int cap_;
  bool jitter_;
  uint64_t positions_;
  uint64_t position_;
  unsigned int delay_;
  unsigned int cumulation_;
};

#endif
