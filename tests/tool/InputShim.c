/* Preloaded into resmod by the hostile-input tests: changes one input file
 * under the tool at a fixed step of its reading, so that what a user can
 * only hit by chance (a file cut or swapped while the tool works) happens on
 * every run.
 *
 *   RESMOD_SHIM_FILE  the end of the path of the file to change
 *   RESMOD_SHIM_DO    "cut":  the file becomes empty at the first read or
 *                             close of its first open, after the tool has
 *                             looked at its size (and mapped it, if it maps)
 *                     "fifo": the file is moved aside and a FIFO takes its
 *                             name just before its first open
 *
 * Only the first open of the file in a process is touched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int g_done;       /* the first open was seen */
static int g_fd = -1;    /* its descriptor, until the cut */
static char g_path[4096];

static int Matches(const char* path)
{
    const char* end = getenv("RESMOD_SHIM_FILE");
    size_t n = end ? strlen(end) : 0, m = path ? strlen(path) : 0;
    return n > 0 && m >= n && strcmp(path + m - n, end) == 0;
}

static int Doing(const char* what)
{
    const char* d = getenv("RESMOD_SHIM_DO");
    return d && strcmp(d, what) == 0;
}

static int Opened(const char* path, int fd)
{
    if (fd >= 0 && Doing("cut")) {
        g_fd = fd;
        snprintf(g_path, sizeof g_path, "%s", path);
    }
    return fd;
}

static void BeforeOpen(const char* path)
{
    if (g_done || !Matches(path))
        return;
    g_done = 1;
    if (Doing("fifo")) {
        char aside[4200];
        snprintf(aside, sizeof aside, "%s.aside", path);
        if (rename(path, aside) == 0)
            mkfifo(path, 0644);
    }
}

static void Cut(int fd)
{
    if (fd >= 0 && fd == g_fd) {
        g_fd = -1;
        if (truncate(g_path, 0) != 0)
            perror("input shim: truncate");
    }
}

typedef int (*OpenFn)(const char*, int, ...);

static int CallOpen(const char* name, const char* path, int flags, mode_t mode)
{
    OpenFn real = (OpenFn)dlsym(RTLD_NEXT, name);
    const int watch = !g_done && Matches(path);
    BeforeOpen(path);
    const int fd = real(path, flags, mode);
    return watch ? Opened(path, fd) : fd;
}

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return CallOpen("open", path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return CallOpen("open64", path, flags, mode);
}

ssize_t read(int fd, void* buf, size_t n)
{
    static ssize_t (*real)(int, void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    Cut(fd);
    return real(fd, buf, n);
}

int close(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    Cut(fd);
    return real(fd);
}
