#ifndef VORLIN_INTRUSIVE_REFCOUNTABLE_T_H
#define VORLIN_INTRUSIVE_REFCOUNTABLE_T_H

#include <ace/Atomic_Op.h>
#include <ace/Thread_Mutex.h>

// A reference count inside the counted object, for ACE_Intrusive_Auto_Ptr<T>: T derives from
// ACE_Intrusive_Refcountable_T<T, ACE_LOCK> and has a virtual destructor.  With ACE_Thread_Mutex
// as ACE_LOCK the count is ACE's lock-free atomic over long, so handles may be copied and released
// on any thread.  The last release deletes the object.
template <class T, class ACE_LOCK>
class ACE_Intrusive_Refcountable_T
{
public:
  static void intrusive_add_ref(T* self)
  {
    if (self != 0)
      ++self->refcount_;
  }

  // Releases one reference; the release that takes the count to 0 deletes the object.  A count
  // that is already 0 or less is left alone and nothing is deleted.
  static void intrusive_remove_ref(T* self)
  {
    if (self == 0)
      return;
    if (self->refcount_.value() > 0 && --self->refcount_ == 0)
      delete self;
  }

  long refcount() const { return refcount_.value(); }

protected:
  explicit ACE_Intrusive_Refcountable_T(long refcount) : refcount_(refcount) {}
  ~ACE_Intrusive_Refcountable_T() {}

  ACE_Atomic_Op<ACE_LOCK, long> refcount_;
};

#endif
