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

void noter(const char *chemin, int flags, unsigned mode)
{
    const char *journal = std::getenv("QUIRA_TEST_CREATIONS");
    if (!journal || !chemin || !(flags & O_CREAT))
        return;
    // Raw system calls: going through open() again would note the journal itself.
    const long fd = syscall(SYS_openat, AT_FDCWD, journal, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char ligne[4200];
    const int n = std::snprintf(ligne, sizeof ligne, "%04o %s\n", mode, chemin);
    if (n > 0)
        syscall(SYS_write, fd, ligne, static_cast<size_t>(n) < sizeof ligne ? static_cast<size_t>(n) : sizeof ligne - 1);
    syscall(SYS_close, fd);
}

unsigned modeDe(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<unsigned>(va_arg(arguments, int)) : 0;
}

using Open = int (*)(const char *, int, ...);
using OpenAt = int (*)(int, const char *, int, ...);

}

extern "C" {

#define QUIRA_OPEN(nom)                                                                \
    int nom(const char *chemin, int flags, ...)                                        \
    {                                                                                  \
        va_list arguments;                                                             \
        va_start(arguments, flags);                                                    \
        const unsigned mode = modeDe(flags, arguments);                                \
        va_end(arguments);                                                             \
        noter(chemin, flags, mode);                                                    \
        static const Open suivante = reinterpret_cast<Open>(dlsym(RTLD_NEXT, #nom));   \
        return suivante(chemin, flags, mode);                                          \
    }
#define QUIRA_OPENAT(nom)                                                              \
    int nom(int dossier, const char *chemin, int flags, ...)                           \
    {                                                                                  \
        va_list arguments;                                                             \
        va_start(arguments, flags);                                                    \
        const unsigned mode = modeDe(flags, arguments);                                \
        va_end(arguments);                                                             \
        noter(chemin, flags, mode);                                                    \
        static const OpenAt suivante = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, #nom)); \
        return suivante(dossier, chemin, flags, mode);                                 \
    }

QUIRA_OPEN(open)
QUIRA_OPEN(open64)
QUIRA_OPENAT(openat)
QUIRA_OPENAT(openat64)

}
