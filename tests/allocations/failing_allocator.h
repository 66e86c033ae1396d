// An allocator for allocation-failure sweeps, linked into a test program in
// place of the C library's (failing_allocator.cpp) and the C++ runtime's
// (failing_new.cpp): it counts the allocations made while it is armed and
// makes the n-th of them fail, once (malloc and its kin return null,
// operator new throws std::bad_alloc). It works beside AddressSanitizer,
// whose allocator it hands every allocation to. Other allocators (a
// receiver's arena in caller memory) count theirs through fails().
//
// libsoxr uses its allocations without checking every one of them, so that
// a failure inside it ends the process (the receiver's header says so): its
// own allocations are counted but never failed.
#ifndef QEL_FAILING_ALLOCATOR_H
#define QEL_FAILING_ALLOCATOR_H

namespace failing_allocator {

// Counts the allocations from now on and fails the n-th (n >= 1); with n 0,
// counts without failing.
void arm(long n);
// Stops counting; returns the allocations counted since arm().
long disarm();
// Stops and resumes counting within an arm (a harness's own allocations
// in between are neither counted nor failed).
void pause();
void resume();
// Whether the armed failure has happened.
bool failed();
// Counts one allocation of another allocator; true when it is to fail.
bool fails();
// Allocations since arm() that were libsoxr's own, and so never failed.
long skipped();

}  // namespace failing_allocator

#endif  // QEL_FAILING_ALLOCATOR_H
