// Preloaded into a program by tests to make it believe it runs as root: getuid, geteuid, getgid
// and getegid answer 0. The kernel still knows the real user, so only what the kernel checks
// (file permissions, the credentials a receiver reads from a socket) tells the program apart
// from a real root process.
#include <sys/types.h>

extern "C" {
uid_t getuid() { return 0; }
uid_t geteuid() { return 0; }
gid_t getgid() { return 0; }
gid_t getegid() { return 0; }
}
