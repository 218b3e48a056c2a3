// Which mutex guards which member, said in the code: macros for clang's thread-safety analysis
// (-Wthread-safety, on in clang builds). Under clang they expand to its attributes, elsewhere to
// nothing. Used with platform::Mutex and platform::MutexLock (mutex.h).
#pragma once

#if defined(__clang__)
#define KAVREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KAVREL_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (platform::Mutex).
#define CAPABILITY(x) KAVREL_THREAD_ANNOTATION(capability(x))
// A type whose object holds a lock from its construction to its destruction (MutexLock).
#define SCOPED_CAPABILITY KAVREL_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the given mutex held.
#define GUARDED_BY(x) KAVREL_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose pointee is used only with the given mutex held.
#define PT_GUARDED_BY(x) KAVREL_THREAD_ANNOTATION(pt_guarded_by(x))
// A function called only with the given mutexes held.
#define REQUIRES(...) KAVREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function called only without the given mutexes held (it takes them itself).
#define EXCLUDES(...) KAVREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes, or gives back, the given mutexes (or its object's, with none given).
#define ACQUIRE(...) KAVREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KAVREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that returns the given mutex (an accessor).
#define RETURN_CAPABILITY(x) KAVREL_THREAD_ANNOTATION(lock_returned(x))
// A function the analysis does not check (a wait that gives the lock back and takes it again).
#define NO_THREAD_SAFETY_ANALYSIS KAVREL_THREAD_ANNOTATION(no_thread_safety_analysis)
