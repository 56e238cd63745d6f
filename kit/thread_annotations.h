// Clang's thread-safety attributes, under the project's TT_ names. A build
// with -Wthread-safety checks that a field marked TT_GUARDED_BY is touched
// only with its lock held and a function marked TT_REQUIRES is called with
// it; the macros vanish on other compilers.
//
// TT_ACQUIRED_AFTER / TT_ACQUIRED_BEFORE state a lock order. Clang checks
// them only under -Wthread-safety-beta, which no preset turns on; where they
// appear they document the order in a form a compiler can read.
#pragma once

#if defined(__clang__)
#define TT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TT_THREAD_ANNOTATION(x)
#endif

#define TT_CAPABILITY(name) TT_THREAD_ANNOTATION(capability(name))
#define TT_SCOPED_CAPABILITY TT_THREAD_ANNOTATION(scoped_lockable)
#define TT_GUARDED_BY(lock) TT_THREAD_ANNOTATION(guarded_by(lock))
#define TT_PT_GUARDED_BY(lock) TT_THREAD_ANNOTATION(pt_guarded_by(lock))
#define TT_ACQUIRED_AFTER(...) TT_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define TT_ACQUIRED_BEFORE(...) TT_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TT_REQUIRES(...) TT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TT_REQUIRES_SHARED(...) TT_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TT_EXCLUDES(...) TT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TT_ACQUIRE(...) TT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TT_ACQUIRE_SHARED(...) TT_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TT_TRY_ACQUIRE(...) TT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TT_RELEASE(...) TT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TT_RELEASE_SHARED(...) TT_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TT_ASSERT_CAPABILITY(lock) TT_THREAD_ANNOTATION(assert_capability(lock))
#define TT_RETURN_CAPABILITY(lock) TT_THREAD_ANNOTATION(lock_returned(lock))
#define TT_NO_THREAD_SAFETY_ANALYSIS TT_THREAD_ANNOTATION(no_thread_safety_analysis)
