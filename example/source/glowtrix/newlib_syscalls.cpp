// Binds the C library (newlib-nano) to the console: its reentrant stream and
// heap layer calls these system routines, which forward to the console hooks
// of the uart module. Only images that use the C library's stdio or malloc
// link this file.
#include "newlib_syscalls.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/reent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "uart.h"

// newlib-nano keeps its reentrancy structure small (_REENT_SMALL) and takes
// the FILE objects of the standard streams from the heap on first use, in one
// request of some 400 bytes that the 16-byte console heap can never meet:
// every stdio call would then fail. So the three streams live here in static
// memory and are entered where newlib's first-use set-up would put them. The
// set-up below follows that of newlib 3.x; check it before moving to another
// major version.
#if !defined(_REENT_SMALL)
#error \
    "static standard streams are written for newlib-nano (_REENT_SMALL): compile with --specs=nano.specs"
#endif
#if !defined(__NEWLIB__) || __NEWLIB__ != 3
#error \
    "static standard streams follow newlib 3.x stdio set-up: check Syscalls_InitStdio for this version"
#endif

extern "C" {

// newlib's stream operations on a FILE whose cookie is the FILE itself.
_READ_WRITE_RETURN_TYPE __sread(struct _reent*, void*, char*, _READ_WRITE_BUFSIZE_TYPE);
_READ_WRITE_RETURN_TYPE __swrite(struct _reent*, void*, const char*, _READ_WRITE_BUFSIZE_TYPE);
_fpos_t __sseek(struct _reent*, void*, _fpos_t, int);
int __sclose(struct _reent*, void*);

}  // extern "C"

namespace {

__FILE std_streams[3];

void init_stream(__FILE* fp, short flags, short file) {
    memset(fp, 0, sizeof *fp);  // no buffer yet: the first access sizes it
    fp->_flags = flags;
    fp->_file = file;
    fp->_data = _impure_ptr;
    fp->_cookie = fp;
    fp->_read = __sread;
    fp->_write = __swrite;
    fp->_seek = __sseek;
    fp->_close = __sclose;
}

}  // namespace

extern "C" {

void Syscalls_InitStdio(void) {
    struct _reent* const r = _impure_ptr;
    if (r->__sdidinit) {
        return;
    }
    init_stream(&std_streams[0], __SRD, 0);
    init_stream(&std_streams[1], __SWR, 1);
    init_stream(&std_streams[2], __SWR | __SNBF, 2);
    r->_stdin = &std_streams[0];
    r->_stdout = &std_streams[1];
    r->_stderr = &std_streams[2];
    // In the glue chain, fflush(NULL) and the flush of line-buffered output
    // before a read of stdin reach them too.
    r->__sglue._next = nullptr;
    r->__sglue._niobs = 3;
    r->__sglue._iobs = std_streams;
    r->__sdidinit = 1;  // newlib's own set-up never runs
}

int _write(int fd, const void* buf, size_t count) {
    return __write(fd, const_cast<char*>(static_cast<const char*>(buf)), count);
}

// A receive error reaches newlib as a negative count, which it records as a
// stream error (ferror) and reports as end of input.
int _read(int fd, void* buf, size_t count) {
    return __read(fd, static_cast<char*>(buf), count);
}

int _close(int fd) {
    return __close(fd);
}

void* _sbrk(ptrdiff_t increment) {
    char* const block = sbrk(static_cast<int>(increment));
    if (block == reinterpret_cast<char*>(~static_cast<uintptr_t>(0))) {
        errno = ENOMEM;
    }
    return block;
}

// The three standard streams are a terminal; nothing else is open.
static bool is_console_stream(int fd) {
    return fd >= 0 && fd <= 2;
}

int _fstat(int fd, struct stat* st) {
    if (!is_console_stream(fd)) {
        errno = EBADF;
        return -1;
    }
    st->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int fd) {
    if (!is_console_stream(fd)) {
        errno = EBADF;
        return 0;
    }
    return 1;
}

// A serial line cannot seek.
off_t _lseek(int fd, off_t, int) {
    errno = is_console_stream(fd) ? ESPIPE : EBADF;
    return -1;
}

// There are no processes: abort() and exit() end in a loop like a fault.
int _getpid(void) {
    return 1;
}

int _kill(int, int) {
    errno = EINVAL;
    return -1;
}

__attribute__((noreturn)) void _exit(int) {
    for (;;) {
    }
}

}  // extern "C"
