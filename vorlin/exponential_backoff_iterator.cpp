/*
 * Produces a sequence of retry delays. The delay at position p is slot shifted left by p, capped
 * at cap, and with jitter replaced by a uniform random value between 0 and that delay. operator++
 * adds the current delay to a saturating running total, advances the position and computes the
 * next delay. Equality compares position and parameters, not the drawn delays.
 */
#include "vorlin/exponential_backoff_iterator.h"

#include <limits>
#include <random>

Exponential_Backoff_Iterator::Exponential_Backoff_Iterator()
  : slot_(0), cap_(0), jitter_(false), positions_(0), position_(0), delay_(0), cumulation_(0)
{
}

// positions_ is computed in 64 bits, so a max_retries of UINT_MAX gives 2^32 rather than wrapping
// to 0.
Exponential_Backoff_Iterator::Exponential_Backoff_Iterator(unsigned int slot, unsigned int max_retries,
                                                           unsigned int cap, bool jitter)
  : slot_(slot), cap_(cap), jitter_(jitter), positions_(static_cast<uint64_t>(max_retries) + 1), position_(0),
    delay_(0), cumulation_(0)
{
  // The first delay is computed now, so it is available before any increment.
  compute_delay();
}

void Exponential_Backoff_Iterator::compute_delay()
{
  if (at_end())
    {
      delay_ = 0;
      return;
    }
  uint64_t d;
  // With slot 100 and cap 1000 the delays run 100, 200, 400, 800, 1000, 1000, and so on; slot 0
  // gives all zeros. From position 32 on the delay is the cap, which keeps the shift within 64
  // bits.
  if (slot_ == 0)
    d = 0;
  else if (position_ >= 32)
    d = cap_;
  else
    {
      d = static_cast<uint64_t>(slot_) << position_;  // at most 2^63: no overflow
      if (d > cap_)
        d = cap_;
    }
  if (jitter_ && d > 0)
    {
      // There is one generator per thread, seeded once, so iterators on different threads share no
      // generator state.
      static thread_local std::mt19937_64 gen{ std::random_device{}() };
      d = std::uniform_int_distribution<uint64_t>(0, d)(gen);
    }
  // The cast loses nothing, because every branch keeps d at or below cap.
  delay_ = static_cast<unsigned int>(d);
}

Exponential_Backoff_Iterator& Exponential_Backoff_Iterator::operator++()
{
  if (at_end())
    return *this;
  // The sum is taken in 64 bits and clamped to UINT_MAX, so the total saturates instead of
  // wrapping.
  const uint64_t sum = static_cast<uint64_t>(cumulation_) + delay_;
  cumulation_ = sum > std::numeric_limits<unsigned int>::max() ? std::numeric_limits<unsigned int>::max()
                                                               : static_cast<unsigned int>(sum);
  ++position_;
  compute_delay();
  return *this;
}

Exponential_Backoff_Iterator Exponential_Backoff_Iterator::operator++(int)
{
  Exponential_Backoff_Iterator old(*this);
  ++*this;
  return old;
}

// Two end iterators are equal whatever their parameters, and an end iterator never equals one that
// is not at the end.
bool Exponential_Backoff_Iterator::operator==(const Exponential_Backoff_Iterator& rhs) const
{
  const bool end_l = at_end();
  const bool end_r = rhs.at_end();
  if (end_l || end_r)
    return end_l == end_r;
  // delay_ and cumulation_ are not compared, so two jittered iterators at the same position are
  // equal even when their drawn delays differ.
  return position_ == rhs.position_ && positions_ == rhs.positions_ && slot_ == rhs.slot_ && cap_ == rhs.cap_ &&
         jitter_ == rhs.jitter_;
}
