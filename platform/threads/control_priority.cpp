#include "control_priority.h"

#include <sched.h>

bool TakeControlPriority()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's leak check at exit stops every thread with ptrace from a tracer at the normal
    // policy while the exiting thread spins in sched_yield(); it once failed to read a round-robin
    // main thread's registers and reported that. Sanitized builds keep every thread normal.
    return false;
#else
    // SCHED_RESET_ON_FORK: every thread or process this one creates starts as a normal one.
    sched_param param{};
    param.sched_priority = 1;
    return sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
#endif
}
