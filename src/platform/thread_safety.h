// Marks for clang's -Wthread-safety: the processor's interrupt flag is a capability, holding
// the encoder interrupt off acquires it, and the fields the handler writes are guarded by it,
// so a main-loop access without the guard does not compile (make test-thread-safety). Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define DRO_TSA(x) __attribute__((x))
#else
#define DRO_TSA(x)
#endif

#define CAPABILITY(name) DRO_TSA(capability(name))
#define SCOPED_CAPABILITY DRO_TSA(scoped_lockable)
#define GUARDED_BY(c) DRO_TSA(guarded_by(c))
#define REQUIRES(...) DRO_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) DRO_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DRO_TSA(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(c) DRO_TSA(assert_capability(c))
#define NO_THREAD_SAFETY_ANALYSIS DRO_TSA(no_thread_safety_analysis)

namespace platform {

// The processor's interrupt flag as the analysis sees it: held while the encoder interrupt
// is off for the main loop, and by the handler while it runs (nothing else runs then).
struct CAPABILITY("interrupt flag") interrupt_flag_capability {};
inline interrupt_flag_capability interrupt_flag;

}  // namespace platform
