// Loaded into a program under test with LD_PRELOAD: notes the mode each file
// is created with, one line "<octal mode> <path>" per creation, in the file
// named by $QUIRA_TEST_CREATIONS. What a file's permissions were afterwards
// cannot tell whether it was readable by others for a moment; this can.
#undef _FORTIFY_SOURCE
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void record(const char *path, int flags, unsigned mode)
{
    const char *logPath = std::getenv("QUIRA_TEST_CREATIONS");
    if (!logPath || !path || !(flags & O_CREAT))
        return;
    // Raw system calls: going through open() again would note the log itself.
    const long fd = syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[4200];
    const int n = std::snprintf(line, sizeof line, "%04o %s\n", mode, path);
    if (n > 0)
        syscall(SYS_write, fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    syscall(SYS_close, fd);
}

unsigned modeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<unsigned>(va_arg(arguments, int)) : 0;
}

using Open = int (*)(const char *, int, ...);
using OpenAt = int (*)(int, const char *, int, ...);

}

extern "C" {

#define QUIRA_OPEN(name)                                                               \
    int name(const char *path, int flags, ...)                                         \
    {                                                                                  \
        va_list arguments;                                                             \
        va_start(arguments, flags);                                                    \
        const unsigned mode = modeOf(flags, arguments);                                \
        va_end(arguments);                                                             \
        record(path, flags, mode);                                                     \
        static const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, #name));      \
        return next(path, flags, mode);                                                \
    }
#define QUIRA_OPENAT(name)                                                             \
    int name(int dirFd, const char *path, int flags, ...)                              \
    {                                                                                  \
        va_list arguments;                                                             \
        va_start(arguments, flags);                                                    \
        const unsigned mode = modeOf(flags, arguments);                                \
        va_end(arguments);                                                             \
        record(path, flags, mode);                                                     \
        static const OpenAt next = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, #name));  \
        return next(dirFd, path, flags, mode);                                         \
    }

QUIRA_OPEN(open)
QUIRA_OPEN(open64)
QUIRA_OPENAT(openat)
QUIRA_OPENAT(openat64)

}
