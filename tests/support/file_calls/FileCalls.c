// A preloaded library (LD_PRELOAD) for the tests of the program's file protocol: it records the
// calls that open, write, sync, name and remove files, list directories and print the tool's
// "done", makes chosen ones fail, and holds chosen ones until a test lets them go. A call goes
// through unchanged unless a setting says otherwise; reads are not recorded. Calls that the C
// library makes to itself (fopen's open, opendir's open, closedir's close, stdio's writes) do not
// pass through here.
//
// Settings, from the environment, read once when the library is loaded:
//   QUILLMERE_CALLS_LOG=PATH       appends one line per wrapped call to PATH, as the calls
//                                  return: "SEQ THREAD CALL(ARGS) = RESULT", " (injected)" added
//                                  when the failure was made here. SEQ counts the lines from 1;
//                                  THREAD is the calling thread's name (a space becomes '_');
//                                  paths are in double quotes, '"', '\\' and bytes outside
//                                  printable ASCII as \xHH; RESULT is the return value, or
//                                  -ENAME (errno's name) for a failed call. The forms:
//                                    open("P", FLAGS[, MODE])  openat(DIRFD, "P", FLAGS[, MODE])
//                                    (also open64, openat64, __open_2 and the like), FLAGS such
//                                    as O_WRONLY|O_TMPFILE|O_CLOEXEC, MODE in octal after O_CREAT
//                                    or O_TMPFILE, DIRFD a number or AT_FDCWD; close(FD);
//                                    write(FD, BYTES); writev(FD, PIECES, BYTES); fdatasync(FD);
//                                    fsync(FD, file) or fsync(FD, directory); syncfs(FD, BEGAN)
//                                    where BEGAN is the last SEQ written when the call began: it
//                                    makes durable what the lines up to there wrote;
//                                    link("FROM", "TO"); linkat(DIRFD, "FROM", DIRFD, "TO", FLAGS);
//                                    rename("FROM", "TO"); renameat(DIRFD, "FROM", DIRFD, "TO", 0);
//                                    renameat2(DIRFD, "FROM", DIRFD, "TO", NUMBER);
//                                    unlink("P"); unlinkat(DIRFD, "P", FLAGS);
//                                    readdir(DIR) = "NAME" DT_TYPE, = 0 at the end (or readdir64);
//                                    puts("TEXT"); pthread_create() = 0, or -ENAME for the
//                                    error it returned.
//   QUILLMERE_CALLS_NO_TMPFILE=1   an open with O_TMPFILE fails with EOPNOTSUPP, as on exFAT,
//                                  vfat and network file systems.
//   QUILLMERE_CALLS_DT_UNKNOWN=1   readdir and readdir64 give every entry the type DT_UNKNOWN.
//   QUILLMERE_CALLS_FAIL=KIND:N:ERRNO[:once][,KIND:N:ERRNO[:once]...]
//                                  the N-th call of KIND (from 1, counted across threads) and
//                                  every later one, or with "once" that one alone, fails with
//                                  ERRNO (a name such as EIO, or a number) without calling
//                                  through. KIND: fdatasync; fsync (of a file); fsync-dir (fsync
//                                  of a directory); syncfs; linkat (link and linkat);
//                                  link-by-descriptor (a linkat with AT_EMPTY_PATH, counted
//                                  among linkat as well, and failing if either fails); rename
//                                  (rename, renameat, renameat2); unlink (unlink, unlinkat);
//                                  open-source (an open for reading of a path that ends in ".bmp",
//                                  in any letter case); write (write and writev); thread
//                                  (pthread_create, which returns the error rather than setting
//                                  errno: a process that may start no more threads). At most 16.
//   QUILLMERE_CALLS_HOLD=KIND:N:FIFO[,KIND:N:FIFO...]
//                                  the N-th call of KIND (counted as for QUILLMERE_CALLS_FAIL) is
//                                  held before it goes through, for a test to change the world
//                                  at that moment: the library opens FIFO (a named pipe the test
//                                  made and holds open for reading) for writing, writes
//                                  "held KIND N\n" and waits until the test closes its end; then
//                                  the call goes on (failing, if a failure is set for it). FIFO
//                                  holds no ','. At most 16.
// A setting it cannot read, or a FIFO it cannot open, ends the process at once with status 127
// and a message on standard error.
//
// A test that preloads the library into its own process changes the settings at run time with
//   int quillmere_file_calls_set(const char* failures, const char* holds);
// (found with dlsym; absent when the library is not preloaded): both lists in the forms above,
// null or empty for none, replacing the earlier ones, and every call counted from 1 again. It
// returns 0; call it while no other thread makes file calls.
#undef _FORTIFY_SOURCE  // the wrappers define open and openat, which fortified headers inline
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

enum Kind {
    kFdatasync,
    kFsync,
    kFsyncDir,
    kSyncfs,
    kLinkat,
    kRename,
    kUnlink,
    kOpenSource,
    kWrite,
    kLinkByDescriptor,
    kThread,
    kKinds
};

static const char* const kKindNames[kKinds] = {
    "fdatasync",   "fsync", "fsync-dir",          "syncfs", "linkat", "rename", "unlink",
    "open-source", "write", "link-by-descriptor", "thread",
};

enum { kMaxFailures = 16, kMaxHolds = 16, kThreadNameSize = 16, kLineSize = 3 * PATH_MAX + 256 };

struct Failure {
    enum Kind kind;
    unsigned long from;  // the first call of kind that fails, from 1
    int error;
    int once;
};

struct Hold {
    enum Kind kind;
    unsigned long call;  // the call of kind that is held, from 1
    char fifo[PATH_MAX];
};

static struct Settings {
    int logFd;
    int noTmpfile;
    int dtUnknown;
    struct Failure failures[kMaxFailures];
    int failureCount;
    struct Hold holds[kMaxHolds];
    int holdCount;
} settings = {.logFd = -1};

static atomic_ulong callsOfKind[kKinds];
static pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
static unsigned long lineNumber;  // guarded by logLock
// Held by every open and close from the call to the end of its line, so that a descriptor
// number that one thread closes is never seen opened by another before its close is written.
static pthread_mutex_t descriptorLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t started = PTHREAD_ONCE_INIT;

// The real functions, found once.
static struct {
    int (*open)(const char*, int, ...);
    int (*open64)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*openat64)(int, const char*, int, ...);
    int (*open2)(const char*, int);
    int (*open64_2)(const char*, int);
    int (*openat2)(int, const char*, int);
    int (*openat64_2)(int, const char*, int);
    int (*close)(int);
    ssize_t (*write)(int, const void*, size_t);
    ssize_t (*writev)(int, const struct iovec*, int);
    int (*fdatasync)(int);
    int (*fsync)(int);
    int (*syncfs)(int);
    int (*link)(const char*, const char*);
    int (*linkat)(int, const char*, int, const char*, int);
    int (*rename)(const char*, const char*);
    int (*renameat)(int, const char*, int, const char*);
    int (*renameat2)(int, const char*, int, const char*, unsigned);
    int (*unlink)(const char*);
    int (*unlinkat)(int, const char*, int);
    struct dirent* (*readdir)(DIR*);
    struct dirent64* (*readdir64)(DIR*);
    int (*puts)(const char*);
    int (*pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
} real;

// ---- Start-up ----

static void Refuse(const char* what, const char* text)
{
    char message[512];
    const int length = snprintf(message, sizeof message,
                                "quillmere_file_calls: cannot read %s: \"%s\"\n", what, text);
    if (real.write && length > 0)
        real.write(STDERR_FILENO, message, (size_t)length);
    _exit(127);
}

static int ErrorNumber(const char* text, size_t length)
{
    char name[32];
    if (length == 0 || length >= sizeof name)
        return 0;
    memcpy(name, text, length);
    name[length] = '\0';
    char* end;
    const long number = strtol(name, &end, 10);
    if (*end == '\0')
        return number > 0 && number < 4096 ? (int)number : 0;
    for (int error = 1; error < 4096; ++error) {
        const char* known = strerrorname_np(error);
        if (known && strcmp(known, name) == 0)
            return error;
    }
    return 0;
}

// KIND:N: at the start of text, for setting; returns where the rest starts, before end.
static const char* ReadKindAndCall(const char* setting, const char* text, const char* end,
                                   enum Kind* kindRead, unsigned long* call)
{
    const char* colon = memchr(text, ':', (size_t)(end - text));
    if (!colon)
        Refuse(setting, text);
    int kind = 0;
    while (kind < kKinds && !(strlen(kKindNames[kind]) == (size_t)(colon - text) &&
                              strncmp(kKindNames[kind], text, (size_t)(colon - text)) == 0))
        ++kind;
    char* afterNumber;
    *call = strtoul(colon + 1, &afterNumber, 10);
    if (kind == kKinds || afterNumber == colon + 1 || *call == 0 || *afterNumber != ':' ||
        afterNumber >= end)
        Refuse(setting, text);
    *kindRead = (enum Kind)kind;
    return afterNumber + 1;
}

// KIND:N:ERRNO[:once], ended by ',' or the end of text; returns where the next one starts.
static const char* ReadFailure(const char* text, struct Failure* failure)
{
    const char* end = strchrnul(text, ',');
    enum Kind kind;
    unsigned long from;
    const char* errorText = ReadKindAndCall("QUILLMERE_CALLS_FAIL", text, end, &kind, &from);
    const char* errorEnd = memchr(errorText, ':', (size_t)(end - errorText));
    int once = 0;
    if (errorEnd) {
        if ((size_t)(end - errorEnd - 1) != strlen("once") || strncmp(errorEnd + 1, "once", 4) != 0)
            Refuse("QUILLMERE_CALLS_FAIL", text);
        once = 1;
    } else {
        errorEnd = end;
    }
    const int error = ErrorNumber(errorText, (size_t)(errorEnd - errorText));
    if (error == 0)
        Refuse("QUILLMERE_CALLS_FAIL", text);
    *failure = (struct Failure){kind, from, error, once};
    return *end ? end + 1 : end;
}

// KIND:N:FIFO, ended by ',' or the end of text; returns where the next one starts.
static const char* ReadHold(const char* text, struct Hold* hold)
{
    const char* end = strchrnul(text, ',');
    const char* fifo = ReadKindAndCall("QUILLMERE_CALLS_HOLD", text, end, &hold->kind, &hold->call);
    if (fifo == end || (size_t)(end - fifo) >= sizeof hold->fifo)
        Refuse("QUILLMERE_CALLS_HOLD", text);
    memcpy(hold->fifo, fifo, (size_t)(end - fifo));
    hold->fifo[end - fifo] = '\0';
    return *end ? end + 1 : end;
}

// Replaces the lists of failures and holds with those of the texts (null for none).
static void ReadLists(const char* failures, const char* holds)
{
    settings.failureCount = 0;
    for (const char* next = failures; next && *next;) {
        if (settings.failureCount == kMaxFailures)
            Refuse("QUILLMERE_CALLS_FAIL (too many)", failures);
        next = ReadFailure(next, &settings.failures[settings.failureCount++]);
    }
    settings.holdCount = 0;
    for (const char* next = holds; next && *next;) {
        if (settings.holdCount == kMaxHolds)
            Refuse("QUILLMERE_CALLS_HOLD (too many)", holds);
        next = ReadHold(next, &settings.holds[settings.holdCount++]);
    }
}

static int FlagSet(const char* name)
{
    const char* value = getenv(name);
    return value && strcmp(value, "1") == 0;
}

static void Start(void)
{
    real.open = dlsym(RTLD_NEXT, "open");
    real.open64 = dlsym(RTLD_NEXT, "open64");
    real.openat = dlsym(RTLD_NEXT, "openat");
    real.openat64 = dlsym(RTLD_NEXT, "openat64");
    real.open2 = dlsym(RTLD_NEXT, "__open_2");
    real.open64_2 = dlsym(RTLD_NEXT, "__open64_2");
    real.openat2 = dlsym(RTLD_NEXT, "__openat_2");
    real.openat64_2 = dlsym(RTLD_NEXT, "__openat64_2");
    real.close = dlsym(RTLD_NEXT, "close");
    real.write = dlsym(RTLD_NEXT, "write");
    real.writev = dlsym(RTLD_NEXT, "writev");
    real.fdatasync = dlsym(RTLD_NEXT, "fdatasync");
    real.fsync = dlsym(RTLD_NEXT, "fsync");
    real.syncfs = dlsym(RTLD_NEXT, "syncfs");
    real.link = dlsym(RTLD_NEXT, "link");
    real.linkat = dlsym(RTLD_NEXT, "linkat");
    real.rename = dlsym(RTLD_NEXT, "rename");
    real.renameat = dlsym(RTLD_NEXT, "renameat");
    real.renameat2 = dlsym(RTLD_NEXT, "renameat2");  // glibc 2.28 and later
    real.unlink = dlsym(RTLD_NEXT, "unlink");
    real.unlinkat = dlsym(RTLD_NEXT, "unlinkat");
    real.readdir = dlsym(RTLD_NEXT, "readdir");
    real.readdir64 = dlsym(RTLD_NEXT, "readdir64");
    real.puts = dlsym(RTLD_NEXT, "puts");
    real.pthread_create = dlsym(RTLD_NEXT, "pthread_create");

    settings.noTmpfile = FlagSet("QUILLMERE_CALLS_NO_TMPFILE");
    settings.dtUnknown = FlagSet("QUILLMERE_CALLS_DT_UNKNOWN");
    ReadLists(getenv("QUILLMERE_CALLS_FAIL"), getenv("QUILLMERE_CALLS_HOLD"));
    const char* log = getenv("QUILLMERE_CALLS_LOG");
    if (log && *log) {
        settings.logFd = real.open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (settings.logFd < 0)
            Refuse("QUILLMERE_CALLS_LOG (cannot open it)", log);
    }
}

static void EnsureStarted(void)
{
    pthread_once(&started, Start);
}

__attribute__((constructor)) static void StartEarly(void)
{
    EnsureStarted();
}

EXPORT int quillmere_file_calls_set(const char* failures, const char* holds)
{
    EnsureStarted();
    ReadLists(failures, holds);
    for (int kind = 0; kind < kKinds; ++kind)
        atomic_store(&callsOfKind[kind], 0);
    return 0;
}

// ---- Injected failures and holds ----

// Holds the call-th call of kind, if a hold is set for it, until the test lets it go.
static void HoldIfSet(enum Kind kind, unsigned long call)
{
    for (int i = 0; i < settings.holdCount; ++i) {
        const struct Hold* hold = &settings.holds[i];
        if (hold->kind != kind || hold->call != call)
            continue;
        const int fd = real.open(hold->fifo, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            Refuse("QUILLMERE_CALLS_HOLD (cannot open its FIFO)", hold->fifo);
        char line[64];
        const int length = snprintf(line, sizeof line, "held %s %lu\n", kKindNames[kind], call);
        if (length > 0 && real.write(fd, line, (size_t)length) != (ssize_t)length)
            Refuse("QUILLMERE_CALLS_HOLD (cannot write to its FIFO)", hold->fifo);
        // A writer's end reports POLLERR once the last reader has closed.
        struct pollfd closed = {.fd = fd, .events = 0};
        while (poll(&closed, 1, -1) < 0 && errno == EINTR) {
        }
        real.close(fd);
    }
}

// Counts a call of kind, holds it if it is to be held; returns the error it is to fail with,
// or 0 to call through.
static int InjectedError(enum Kind kind)
{
    const unsigned long call = atomic_fetch_add(&callsOfKind[kind], 1) + 1;
    const int saved = errno;
    HoldIfSet(kind, call);
    errno = saved;
    for (int i = 0; i < settings.failureCount; ++i) {
        const struct Failure* failure = &settings.failures[i];
        if (failure->kind == kind &&
            (call == failure->from || (!failure->once && call > failure->from)))
            return failure->error;
    }
    return 0;
}

static int IsDirectory(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

static int IsSourceName(const char* path)
{
    const size_t length = strlen(path);
    return length >= 4 && strcasecmp(path + length - 4, ".bmp") == 0;
}

// ---- The log ----

struct Line {
    char text[kLineSize];
    size_t length;
};

static void Add(struct Line* line, const char* text)
{
    for (; *text && line->length < kLineSize - 1; ++text)
        line->text[line->length++] = *text;
}

static void AddNumber(struct Line* line, long number)
{
    char digits[24];
    snprintf(digits, sizeof digits, "%ld", number);
    Add(line, digits);
}

static void AddPath(struct Line* line, const char* path)
{
    static const char kHex[] = "0123456789abcdef";
    Add(line, "\"");
    for (const unsigned char* c = (const unsigned char*)path; path && *c; ++c) {
        if (*c >= ' ' && *c < 0x7f && *c != '"' && *c != '\\') {
            const char plain[2] = {(char)*c, '\0'};
            Add(line, plain);
        } else {
            const char escaped[5] = {'\\', 'x', kHex[*c >> 4], kHex[*c & 0xf], '\0'};
            Add(line, escaped);
        }
    }
    Add(line, "\"");
}

static void AddDirectoryFd(struct Line* line, int fd)
{
    if (fd == AT_FDCWD)
        Add(line, "AT_FDCWD");
    else
        AddNumber(line, fd);
}

static void AddOpenFlags(struct Line* line, int flags, mode_t mode)
{
    static const struct {
        int flag;
        const char* name;
    } kFlags[] = {
        {O_CREAT, "O_CREAT"},     {O_EXCL, "O_EXCL"},         {O_TRUNC, "O_TRUNC"},
        {O_APPEND, "O_APPEND"},   {O_NONBLOCK, "O_NONBLOCK"}, {O_NOFOLLOW, "O_NOFOLLOW"},
        {O_CLOEXEC, "O_CLOEXEC"}, {O_NOCTTY, "O_NOCTTY"},     {O_PATH, "O_PATH"},
        {O_DSYNC, "O_DSYNC"},     {O_NOATIME, "O_NOATIME"},
    };
    const int access = flags & O_ACCMODE;
    Add(line, access == O_RDONLY ? "O_RDONLY" : access == O_WRONLY ? "O_WRONLY" : "O_RDWR");
    // O_TMPFILE holds the bits of O_DIRECTORY.
    if ((flags & O_TMPFILE) == O_TMPFILE)
        Add(line, "|O_TMPFILE");
    else if (flags & O_DIRECTORY)
        Add(line, "|O_DIRECTORY");
    for (size_t i = 0; i < sizeof kFlags / sizeof kFlags[0]; ++i)
        if (flags & kFlags[i].flag) {
            Add(line, "|");
            Add(line, kFlags[i].name);
        }
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        char octal[16];
        snprintf(octal, sizeof octal, ", 0%03o", (unsigned)mode);
        Add(line, octal);
    }
}

static void AddAtFlags(struct Line* line, int flags)
{
    if (flags == 0) {
        Add(line, "0");
        return;
    }
    const char* separator = "";
    if (flags & AT_SYMLINK_FOLLOW) {
        Add(line, "AT_SYMLINK_FOLLOW");
        separator = "|";
    }
    if (flags & AT_EMPTY_PATH) {
        Add(line, separator);
        Add(line, "AT_EMPTY_PATH");
        separator = "|";
    }
    if (flags & AT_REMOVEDIR) {
        Add(line, separator);
        Add(line, "AT_REMOVEDIR");
        separator = "|";
    }
    const int others = flags & ~(AT_SYMLINK_FOLLOW | AT_EMPTY_PATH | AT_REMOVEDIR);
    if (others) {
        Add(line, separator);
        AddNumber(line, others);
    }
}

// Begins a line: "THREAD CALL(". The sequence number goes in front when it is written.
static void Begin(struct Line* line, const char* call)
{
    char name[kThreadNameSize + 1] = "";
    if (prctl(PR_GET_NAME, name) != 0 || name[0] == '\0')
        strcpy(name, "?");
    for (char* c = name; *c; ++c)
        if (*c == ' ')
            *c = '_';
    line->length = 0;
    Add(line, name);
    Add(line, " ");
    Add(line, call);
    Add(line, "(");
}

static void WriteAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t written = real.write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= (size_t)written;
    }
}

// Adds ") = RESULT" to the line: result is the call's return value, error its errno when it
// failed, injected whether the failure was made here.
static void AddResult(struct Line* line, long result, int error, int injected)
{
    Add(line, ") = ");
    if (result < 0) {
        const char* name = strerrorname_np(error);
        Add(line, "-");
        if (name)
            Add(line, name);
        else
            AddNumber(line, error);
    } else {
        AddNumber(line, result);
    }
    if (injected)
        Add(line, " (injected)");
}

// Writes the line behind the next sequence number; leaves errno as error.
static void Emit(struct Line* line, int error)
{
    if (settings.logFd >= 0) {
        line->text[line->length++] = '\n';
        pthread_mutex_lock(&logLock);
        char number[24];
        const int digits = snprintf(number, sizeof number, "%lu ", ++lineNumber);
        WriteAll(settings.logFd, number, (size_t)digits);
        WriteAll(settings.logFd, line->text, line->length);
        pthread_mutex_unlock(&logLock);
    }
    errno = error;
}

static void End(struct Line* line, long result, int error, int injected)
{
    AddResult(line, result, error, injected);
    Emit(line, error);
}

// ---- Opening and closing ----

static mode_t ModeArgument(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int)
                                                                 : 0;
}

// Every open goes through here: the call, the failures it may be given, and its line.
static int Open(const char* call, int at, int dirFd, const char* path, int flags, mode_t mode,
                int (*through)(int, const char*, int, mode_t))
{
    int injected = 0;
    int result;
    if (settings.noTmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
        injected = EOPNOTSUPP;
    } else if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_PATH) && IsSourceName(path)) {
        injected = InjectedError(kOpenSource);
    }
    pthread_mutex_lock(&descriptorLock);
    if (injected) {
        errno = injected;
        result = -1;
    } else {
        result = through(dirFd, path, flags, mode);
    }
    const int error = errno;
    struct Line line;
    Begin(&line, call);
    if (at) {
        AddDirectoryFd(&line, dirFd);
        Add(&line, ", ");
    }
    AddPath(&line, path);
    Add(&line, ", ");
    AddOpenFlags(&line, flags, mode);
    End(&line, result, error, injected != 0);
    pthread_mutex_unlock(&descriptorLock);
    errno = error;
    return result;
}

static int ThroughOpen(int dirFd, const char* path, int flags, mode_t mode)
{
    (void)dirFd;
    return real.open(path, flags, mode);
}

static int ThroughOpen64(int dirFd, const char* path, int flags, mode_t mode)
{
    (void)dirFd;
    return real.open64(path, flags, mode);
}

static int ThroughOpenat(int dirFd, const char* path, int flags, mode_t mode)
{
    return real.openat(dirFd, path, flags, mode);
}

static int ThroughOpenat64(int dirFd, const char* path, int flags, mode_t mode)
{
    return real.openat64(dirFd, path, flags, mode);
}

static int ThroughOpen2(int dirFd, const char* path, int flags, mode_t mode)
{
    (void)dirFd;
    (void)mode;
    return real.open2(path, flags);
}

static int ThroughOpen64_2(int dirFd, const char* path, int flags, mode_t mode)
{
    (void)dirFd;
    (void)mode;
    return real.open64_2(path, flags);
}

static int ThroughOpenat2(int dirFd, const char* path, int flags, mode_t mode)
{
    (void)mode;
    return real.openat2(dirFd, path, flags);
}

static int ThroughOpenat64_2(int dirFd, const char* path, int flags, mode_t mode)
{
    (void)mode;
    return real.openat64_2(dirFd, path, flags);
}

EXPORT int open(const char* path, int flags, ...)
{
    EnsureStarted();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Open("open", 0, AT_FDCWD, path, flags, mode, ThroughOpen);
}

EXPORT int open64(const char* path, int flags, ...)
{
    EnsureStarted();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Open("open64", 0, AT_FDCWD, path, flags, mode, ThroughOpen64);
}

EXPORT int openat(int dirFd, const char* path, int flags, ...)
{
    EnsureStarted();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Open("openat", 1, dirFd, path, flags, mode, ThroughOpenat);
}

EXPORT int openat64(int dirFd, const char* path, int flags, ...)
{
    EnsureStarted();
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Open("openat64", 1, dirFd, path, flags, mode, ThroughOpenat64);
}

// What fortified callers (_FORTIFY_SOURCE) call for an open whose flags the compiler cannot see.
EXPORT int __open_2(const char* path, int flags)
{
    EnsureStarted();
    return Open("__open_2", 0, AT_FDCWD, path, flags, 0, ThroughOpen2);
}

EXPORT int __open64_2(const char* path, int flags)
{
    EnsureStarted();
    return Open("__open64_2", 0, AT_FDCWD, path, flags, 0, ThroughOpen64_2);
}

EXPORT int __openat_2(int dirFd, const char* path, int flags)
{
    EnsureStarted();
    return Open("__openat_2", 1, dirFd, path, flags, 0, ThroughOpenat2);
}

EXPORT int __openat64_2(int dirFd, const char* path, int flags)
{
    EnsureStarted();
    return Open("__openat64_2", 1, dirFd, path, flags, 0, ThroughOpenat64_2);
}

EXPORT int close(int fd)
{
    EnsureStarted();
    pthread_mutex_lock(&descriptorLock);
    const int result = real.close(fd);
    const int error = errno;
    struct Line line;
    Begin(&line, "close");
    AddNumber(&line, fd);
    End(&line, result, error, 0);
    pthread_mutex_unlock(&descriptorLock);
    errno = error;
    return result;
}

// ---- Writing ----

EXPORT ssize_t write(int fd, const void* buffer, size_t count)
{
    EnsureStarted();
    const int injected = InjectedError(kWrite);
    if (injected)
        errno = injected;
    const ssize_t result = injected ? -1 : real.write(fd, buffer, count);
    const int error = errno;
    struct Line line;
    Begin(&line, "write");
    AddNumber(&line, fd);
    Add(&line, ", ");
    AddNumber(&line, (long)count);
    End(&line, result, error, injected != 0);
    return result;
}

// Logged as writev(FD, PIECES, BYTES).
EXPORT ssize_t writev(int fd, const struct iovec* pieces, int count)
{
    EnsureStarted();
    size_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += pieces[i].iov_len;
    const int injected = InjectedError(kWrite);
    if (injected)
        errno = injected;
    const ssize_t result = injected ? -1 : real.writev(fd, pieces, count);
    const int error = errno;
    struct Line line;
    Begin(&line, "writev");
    AddNumber(&line, fd);
    Add(&line, ", ");
    AddNumber(&line, count);
    Add(&line, ", ");
    AddNumber(&line, (long)bytes);
    End(&line, result, error, injected != 0);
    return result;
}

// ---- Syncing ----

// One sync call of kind on fd through sync, or its injected failure; logged as
// CALL(FD) or, for fsync, fsync(FD, file) and fsync(FD, directory), for syncfs with the line
// it began after.
static int Sync(const char* call, enum Kind kind, int fd, int (*sync)(int))
{
    const int directory = kind == kFsync && IsDirectory(fd);
    if (directory)
        kind = kFsyncDir;
    const int injected = InjectedError(kind);
    pthread_mutex_lock(&logLock);
    const unsigned long began = lineNumber;
    pthread_mutex_unlock(&logLock);
    int result;
    if (injected) {
        errno = injected;
        result = -1;
    } else {
        result = sync(fd);
    }
    const int error = errno;
    struct Line line;
    Begin(&line, call);
    AddNumber(&line, fd);
    if (kind == kFsync || kind == kFsyncDir)
        Add(&line, directory ? ", directory" : ", file");
    if (kind == kSyncfs) {
        Add(&line, ", ");
        AddNumber(&line, (long)began);
    }
    End(&line, result, error, injected != 0);
    return result;
}

EXPORT int fdatasync(int fd)
{
    EnsureStarted();
    return Sync("fdatasync", kFdatasync, fd, real.fdatasync);
}

EXPORT int fsync(int fd)
{
    EnsureStarted();
    return Sync("fsync", kFsync, fd, real.fsync);
}

EXPORT int syncfs(int fd)
{
    EnsureStarted();
    return Sync("syncfs", kSyncfs, fd, real.syncfs);
}

// ---- Naming and removing ----

// Ends a call of two paths, "CALL(FROMDIR, FROM, TODIR, TO, FLAGS)" (the directories and
// flags only for the *at forms), after its injected failure or its real result.
static int TwoPaths(const char* call, int at, int fromDir, const char* from, int toDir,
                    const char* to, long flags, int injected, int result)
{
    if (injected) {
        errno = injected;
        result = -1;
    }
    const int error = errno;
    struct Line line;
    Begin(&line, call);
    if (at) {
        AddDirectoryFd(&line, fromDir);
        Add(&line, ", ");
    }
    AddPath(&line, from);
    Add(&line, ", ");
    if (at) {
        AddDirectoryFd(&line, toDir);
        Add(&line, ", ");
    }
    AddPath(&line, to);
    if (at) {
        Add(&line, ", ");
        AddAtFlags(&line, (int)flags);
    }
    End(&line, result, error, injected != 0);
    return result;
}

EXPORT int link(const char* from, const char* to)
{
    EnsureStarted();
    const int injected = InjectedError(kLinkat);
    const int result = injected ? -1 : real.link(from, to);
    return TwoPaths("link", 0, AT_FDCWD, from, AT_FDCWD, to, 0, injected, result);
}

EXPORT int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    EnsureStarted();
    int injected = InjectedError(kLinkat);
    if (flags & AT_EMPTY_PATH) {
        const int byDescriptor = InjectedError(kLinkByDescriptor);
        if (!injected)
            injected = byDescriptor;
    }
    const int result = injected ? -1 : real.linkat(fromDir, from, toDir, to, flags);
    return TwoPaths("linkat", 1, fromDir, from, toDir, to, flags, injected, result);
}

EXPORT int rename(const char* from, const char* to)
{
    EnsureStarted();
    const int injected = InjectedError(kRename);
    const int result = injected ? -1 : real.rename(from, to);
    return TwoPaths("rename", 0, AT_FDCWD, from, AT_FDCWD, to, 0, injected, result);
}

EXPORT int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    EnsureStarted();
    const int injected = InjectedError(kRename);
    const int result = injected ? -1 : real.renameat(fromDir, from, toDir, to);
    return TwoPaths("renameat", 1, fromDir, from, toDir, to, 0, injected, result);
}

// Its flags (RENAME_NOREPLACE 1, RENAME_EXCHANGE 2, RENAME_WHITEOUT 4) are logged as a number.
EXPORT int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    EnsureStarted();
    int injected = InjectedError(kRename);
    if (!injected && !real.renameat2)
        injected = ENOSYS;
    const int result = injected ? -1 : real.renameat2(fromDir, from, toDir, to, flags);
    return TwoPaths("renameat2", 1, fromDir, from, toDir, to, (long)flags, injected, result);
}

EXPORT int unlink(const char* path)
{
    EnsureStarted();
    const int injected = InjectedError(kUnlink);
    int result = -1;
    if (injected)
        errno = injected;
    else
        result = real.unlink(path);
    const int error = errno;
    struct Line line;
    Begin(&line, "unlink");
    AddPath(&line, path);
    End(&line, result, error, injected != 0);
    return result;
}

EXPORT int unlinkat(int dirFd, const char* path, int flags)
{
    EnsureStarted();
    const int injected = InjectedError(kUnlink);
    int result = -1;
    if (injected)
        errno = injected;
    else
        result = real.unlinkat(dirFd, path, flags);
    const int error = errno;
    struct Line line;
    Begin(&line, "unlinkat");
    AddDirectoryFd(&line, dirFd);
    Add(&line, ", ");
    AddPath(&line, path);
    Add(&line, ", ");
    AddAtFlags(&line, flags);
    End(&line, result, error, injected != 0);
    return result;
}

// ---- Listing directories ----

static const char* TypeName(unsigned char type)
{
    switch (type) {
    case DT_REG: return "DT_REG";
    case DT_DIR: return "DT_DIR";
    case DT_LNK: return "DT_LNK";
    case DT_UNKNOWN: return "DT_UNKNOWN";
    default: return "DT_OTHER";
    }
}

// Logged as readdir(DIR) = "NAME" TYPE for an entry (the type as the caller sees it), = 0 at
// the end of the listing, = -ENAME on a failure.
static void LogEntry(const char* call, DIR* dir, const char* name, unsigned char type, int error)
{
    struct Line line;
    Begin(&line, call);
    char pointer[24];
    snprintf(pointer, sizeof pointer, "%p", (void*)dir);
    Add(&line, pointer);
    if (name) {
        Add(&line, ") = ");
        AddPath(&line, name);
        Add(&line, " ");
        Add(&line, TypeName(type));
        Emit(&line, 0);
    } else {
        End(&line, error != 0 ? -1 : 0, error, 0);
    }
}

// readdir leaves errno alone at the end of the listing, which callers rely on.
EXPORT struct dirent* readdir(DIR* dir)
{
    EnsureStarted();
    const int before = errno;
    errno = 0;
    struct dirent* entry = real.readdir(dir);
    const int error = entry ? 0 : errno;
    if (entry && settings.dtUnknown)
        entry->d_type = DT_UNKNOWN;
    LogEntry("readdir", dir, entry ? entry->d_name : NULL, entry ? entry->d_type : 0, error);
    errno = error != 0 ? error : before;
    return entry;
}

EXPORT struct dirent64* readdir64(DIR* dir)
{
    EnsureStarted();
    const int before = errno;
    errno = 0;
    struct dirent64* entry = real.readdir64(dir);
    const int error = entry ? 0 : errno;
    if (entry && settings.dtUnknown)
        entry->d_type = DT_UNKNOWN;
    LogEntry("readdir64", dir, entry ? entry->d_name : NULL, entry ? entry->d_type : 0, error);
    errno = error != 0 ? error : before;
    return entry;
}

// ---- The tool's "done" ----

EXPORT int puts(const char* text)
{
    EnsureStarted();
    const int result = real.puts(text);
    const int error = errno;
    struct Line line;
    Begin(&line, "puts");
    AddPath(&line, text);
    End(&line, result == EOF ? -1 : result, error, 0);
    return result;
}

// ---- Threads ----

EXPORT int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                          void* argument)
{
    EnsureStarted();
    const int saved = errno;
    const int injected = InjectedError(kThread);
    const int result =
        injected ? injected : real.pthread_create(thread, attributes, body, argument);
    struct Line line;
    Begin(&line, "pthread_create");
    End(&line, result == 0 ? 0 : -1, result, injected != 0);
    errno = saved;
    return result;
}
