/* The system layer of the graphics stack: memory through replaceable allocators, threads,
 * mutexes, semaphores, thread storage, time, error codes, logging, graphics-memory mapping,
 * profile ticks and bounded strings, as plain functions with C linkage.
 *
 * Errors: failing functions return null or a non-zero status and leave a KD error code (KD_E*)
 * in one process-wide last-error word (not per thread; last writer wins). _kdSetOsError takes
 * the device's error numbers (platform/DeviceErrors.h), never a host errno.
 *
 * Ownership: every object a Create function returns belongs to the caller and is released with
 * the matching Free function. Blocks from kdMalloc/kdRealloc are released with kdFree.
 *
 * Threads: every function may be called from any thread. The process-wide words (last error,
 * _kdLogLevel, the allocator slots) are atomic words without ordering: a change is seen by later
 * calls, not necessarily at once by other threads. The graphics device and the profile counter
 * are set up once, by whichever thread uses them first.
 */
#ifndef KD_KD_H_
#define KD_KD_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
#else
#include <stdatomic.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int8_t KDint8;
typedef uint8_t KDuint8;
typedef int16_t KDint16;
typedef uint16_t KDuint16;
typedef int32_t KDint32;
typedef uint32_t KDuint32;
typedef int64_t KDint64;
typedef uint64_t KDuint64;
typedef int KDint;
typedef unsigned int KDuint;
typedef char KDchar;
typedef size_t KDsize;
typedef intptr_t KDssize;
typedef uintptr_t KDuintptr;
typedef void KDvoid;
typedef KDint64 KDtime; /* seconds since 1970 */
typedef KDuint64 KDust; /* nanoseconds of the tick counter */

#define KD_NULL 0

/* KD error codes (the last error). */
#define KD_EACCES 1
#define KD_EADDRINUSE 2
#define KD_EADDRNOTAVAIL 3
#define KD_EAFNOSUPPORT 4
#define KD_EAGAIN 5
#define KD_EALREADY 6
#define KD_EBADF 7
#define KD_EBUSY 8
#define KD_ECONNREFUSED 9
#define KD_ECONNRESET 10
#define KD_EDEADLK 11
#define KD_EDESTADDRREQ 12
#define KD_EEXIST 13
#define KD_EFBIG 14
#define KD_EHOSTUNREACH 15
#define KD_EHOST_NOT_FOUND 16
#define KD_EINVAL 17
#define KD_EIO 18
#define KD_EILSEQ 19
#define KD_EISCONN 20
#define KD_EISDIR 21
#define KD_EMFILE 22
#define KD_ENAMETOOLONG 23
#define KD_ENOENT 24
#define KD_ENOMEM 25
#define KD_ENOSPC 26
#define KD_ENOSYS 27
#define KD_ENOTCONN 28
#define KD_ENO_DATA 29
#define KD_ENO_RECOVERY 30
#define KD_EOPNOTSUPP 31
#define KD_EOVERFLOW 32
#define KD_EPERM 33
#define KD_ERANGE 35
#define KD_ETIMEDOUT 36

/* Results of the profile counter set-up (also the device's numbers for these conditions). */
#define KD_PROFILE_ALREADY_ENABLED 16
#define KD_PROFILE_NO_MEMORY 55
#define KD_PROFILE_NOT_SUPPORTED 66
#define KD_PROFILE_MAP_FAILED 84

/* ---- Errors ---------------------------------------------------------------------------- */

KDint kdGetError(void);
void kdSetError(KDint error);
/* Maps a device error number (0: nothing) to its KD code, logs the condition's text at
 * level 0 and stores the code as the last error. */
void _kdSetOsError(KDint deviceError);

/* ---- Memory ---------------------------------------------------------------------------- */

typedef void* (*KDMallocFnZel)(KDsize size);
typedef void* (*KDReallocFnZel)(void* pointer, KDsize size);
typedef void (*KDFreeFnZel)(void* pointer);
/* Returns a block aligned to the page size (at least 4096). Its blocks are released with the
 * platform's free (the aligned-free slot is not replaceable). */
typedef void* (*KDAlignedMallocFnZel)(KDsize size);

/* Size 0: null, the allocator is not called. */
void* kdMalloc(KDsize size);
/* Size 0: returns null and leaves the block alone (it stays owned by the caller). */
void* kdRealloc(void* pointer, KDsize size);
void kdFree(void* pointer);

/* Replace one allocator slot. A null function is refused (logged, table unchanged): -1.
 * Else 0. Blocks allocated before a replacement are still released by the free slot. */
KDint kdRegisterMallocZel(KDMallocFnZel function);
KDint kdRegisterReallocZel(KDReallocFnZel function);
KDint kdRegisterFreeZel(KDFreeFnZel function);
KDint kdRegisterAlignedMallocZel(KDAlignedMallocFnZel function);

/* The default page-aligned allocator; its blocks are released with free. */
void* _kdMallocPageAligned(KDsize size);

/* ---- Threads --------------------------------------------------------------------------- */

typedef struct KDThreadAttr KDThreadAttr;
/* A KDThread pointer carries the platform thread id as its value; it points at nothing. */
typedef struct KDThread KDThread;
typedef struct KDThreadMutex KDThreadMutex;
typedef struct KDThreadSem KDThreadSem;
/* Thread-storage keys are never 0; 0 is the failure value of kdMapThreadStorageKHR. */
typedef KDuint32 KDThreadStorageKeyKHR;

#define KD_THREAD_CREATE_JOINABLE 0
#define KD_THREAD_CREATE_DETACHED 1

KDThreadAttr* kdThreadAttrCreate(void);
KDint kdThreadAttrFree(KDThreadAttr* attr);
KDint kdThreadAttrSetDetachState(KDThreadAttr* attr, KDint detachState);
KDint kdThreadAttrSetStackSize(KDThreadAttr* attr, KDsize stackSize);

/* Returns the new thread's id, or null. attr may be null (default attributes). */
KDThread* kdThreadCreate(const KDThreadAttr* attr, void* (*startRoutine)(void*), void* argument);
KDThread* kdThreadSelf(void);
KDint kdThreadJoin(KDThread* thread, void** result);

/* A recursive mutex (the device's kind 2). mutexAttr is not read; pass null. */
KDThreadMutex* kdThreadMutexCreate(const void* mutexAttr);
KDint kdThreadMutexFree(KDThreadMutex* mutex);
KDint kdThreadMutexLock(KDThreadMutex* mutex);
KDint kdThreadMutexUnlock(KDThreadMutex* mutex);

KDThreadSem* kdThreadSemCreate(KDuint value);
KDint kdThreadSemFree(KDThreadSem* sem);
KDint kdThreadSemWait(KDThreadSem* sem);
KDint kdThreadSemPost(KDThreadSem* sem);

KDThreadStorageKeyKHR kdMapThreadStorageKHR(const void* id);
KDint kdSetThreadStorageKHR(KDThreadStorageKeyKHR key, void* value);
void* kdGetThreadStorageKHR(KDThreadStorageKeyKHR key);
void _kdUnmapThreadStorage(KDThreadStorageKeyKHR key);

KDint _kdGetProcessId(void);
/* Logs the text at level 0 and aborts the process. */
void _kdAbortWithMessage(const KDchar* text) __attribute__((noreturn));

/* ---- Time ------------------------------------------------------------------------------ */

/* Broken-down time, field by field as the C library gives it. */
typedef struct KDTm {
  KDint32 tm_sec;
  KDint32 tm_min;
  KDint32 tm_hour;
  KDint32 tm_mday;
  KDint32 tm_mon;
  KDint32 tm_year;
  KDint32 tm_wday;
  KDint32 tm_yday;
} KDTm;

KDtime kdTime(KDtime* timep);
KDust kdGetTimeUST(void);
/* Microseconds since 1970; 0 when the clock cannot be read. */
KDuint64 kdGetTime(void);
/* Milliseconds of the tick counter (wraps with it); 0 when the rate is 0. */
KDuint32 kdGetUptime(void);
/* Microseconds of processor time of the process. */
KDuint64 kdGetCPUtime(void);
KDTm* kdLocaltime_r(const KDtime* timep, KDTm* result);
KDTm* kdGmtime_r(const KDtime* timep, KDTm* result);
KDuint32 kdReadTicksZel(void);
KDuint32 kdReadCounterInfoZel(void);

/* ---- Logging and formatting ------------------------------------------------------------ */

/* The kd log threshold. kdLogMessage and kdLogMessagefKHR write only above 2; the trace
 * switches set it to 7 or 0; the raster framework reads it. */
#ifdef __cplusplus
extern std::atomic<KDint32> _kdLogLevel;
#else
extern _Atomic KDint32 _kdLogLevel;
#endif

/* Writes the text as it stands (never as a format) at level 3. */
void kdLogMessage(const KDchar* text);
KDint kdLogMessagefKHR(const KDchar* format, ...) __attribute__((format(printf, 1, 2)));
KDint kdVsnprintfKHR(KDchar* buffer, KDsize size, const KDchar* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

/* ---- Graphics memory ------------------------------------------------------------------- */

/* Maps numBytes of the graphics device's memory, read-write and shared. Null on failure with
 * the last error set (KD_ENOENT when the device cannot be opened). */
void* kdMmapZel(KDsize numBytes);
/* Releases a range that kdMmapZel returned. 0, or -1 with the last error set. */
KDint kdMunmapZel(void* address, KDsize numBytes);

/* ---- Profiling ------------------------------------------------------------------------- */

typedef struct KDProfileAttrZel KDProfileAttrZel;

/* Not supported: null with KD_EOPNOTSUPP. */
KDProfileAttrZel* kdProfileAttrCreateZel(void);
void kdProfileAttrFreeZel(KDProfileAttrZel* attr);

/* ---- Strings and memory ---------------------------------------------------------------- */

void* kdMemchr(const void* s, KDint c, KDsize n);
KDint kdMemcmp(const void* a, const void* b, KDsize n);
void* kdMemcpy(void* destination, const void* source, KDsize n);
void* kdMemmove(void* destination, const void* source, KDsize n);
void* kdMemset(void* s, KDint c, KDsize n);
KDchar* kdStrchr(const KDchar* s, KDint c);
KDint kdStrcmp(const KDchar* a, const KDchar* b);
KDsize kdStrlen(const KDchar* s);
KDsize kdStrnlen(const KDchar* s, KDsize maxlen);
KDint kdStrncmp(const KDchar* a, const KDchar* b, KDsize n);

/* Bounded copies: 0 when the result fits (terminated), else 1 with buffer[0] = 0. A null
 * buffer or source, or a size of 0, gives 1 and writes nothing. */
KDint kdStrcpy_s(KDchar* buffer, KDsize size, const KDchar* source);
KDint kdStrncpy_s(KDchar* buffer, KDsize size, const KDchar* source, KDsize count);
KDint kdStrncat_s(KDchar* buffer, KDsize size, const KDchar* source, KDsize count);

#ifdef __cplusplus
}
#endif

#endif /* KD_KD_H_ */
