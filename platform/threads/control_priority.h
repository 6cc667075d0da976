#pragma once
// The priority of the threads that answer commands.
//
// While encoders fill every core, a thread woken by a command waits for a CPU behind them (5 ms
// and more on two cores), and a console's command waits with it. The engine's event loop and the
// mailbox readers therefore ask for the lowest round-robin priority: they run as soon as they are
// woken and, as they only pass messages on, take next to no time from the encoders.

// Gives the calling thread round-robin priority 1 where the process may have it (root, or a
// service with LimitRTPRIO=1 or more); elsewhere the thread stays as it is. Threads and processes
// it starts later begin at the normal priority: the encoders never inherit it. Sanitized builds
// never take it. Returns whether the priority was taken.
bool TakeControlPriority();
