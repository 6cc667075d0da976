#include "control_priority.h"

#include <sched.h>

bool TakeControlPriority()
{
    // SCHED_RESET_ON_FORK: every thread or process this one creates starts as a normal one.
    sched_param param{};
    param.sched_priority = 1;
    return sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}
