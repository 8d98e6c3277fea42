// Lock rules the compiler checks: clang's thread-safety analysis (-Wthread-safety, the
// `threads` preset). Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define KAVRO_TSA(x) __attribute__((x))
#else
#define KAVRO_TSA(x)
#endif

// A type that is a lock (its argument names the kind in messages: "mutex").
#define CAPABILITY(x) KAVRO_TSA(capability(x))
// A type that holds a lock for its lifetime (a scoped lock).
#define SCOPED_CAPABILITY KAVRO_TSA(scoped_lockable)

// Data read and written only with the lock held; PT_: the data a pointer points to.
#define GUARDED_BY(x) KAVRO_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) KAVRO_TSA(pt_guarded_by(x))

// Lock order: this lock is taken before / after the named ones.
#define ACQUIRED_BEFORE(...) KAVRO_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KAVRO_TSA(acquired_after(__VA_ARGS__))

// The caller holds the locks / does not hold them.
#define REQUIRES(...) KAVRO_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KAVRO_TSA(locks_excluded(__VA_ARGS__))

// The function takes / releases the locks (no argument: `this`).
#define ACQUIRE(...) KAVRO_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KAVRO_TSA(release_capability(__VA_ARGS__))
// Takes the lock when it returns the first argument.
#define TRY_ACQUIRE(...) KAVRO_TSA(try_acquire_capability(__VA_ARGS__))

// The caller holds the lock, by a rule the analysis cannot see (checked by nothing).
#define ASSERT_CAPABILITY(x) KAVRO_TSA(assert_capability(x))

// The function returns a reference to this lock.
#define RETURN_CAPABILITY(x) KAVRO_TSA(lock_returned(x))

// The function is not checked: for correct patterns the analysis cannot follow. Say why.
#define NO_THREAD_SAFETY_ANALYSIS KAVRO_TSA(no_thread_safety_analysis)
