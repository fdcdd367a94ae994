/* The operating-system interface the GPU vendor's user-mode driver is written against: memory,
 * strings, printing, locks, thread storage, threads, sleep, time, trace mask, process name,
 * configuration-file reads, three process-wide sync blocks, profiler hooks and timers.
 *
 * Results of the lock, thread-storage and thread calls are the platform thread library's own
 * (0 success; on a host its errno values, so a timed wait that gives up answers ETIMEDOUT): the
 * lock pair is a tail call, as cheap as the bare platform pair. A null handle gives 34, the
 * device's invalid-argument number. Every text is logged at level 0.
 *
 * Ownership: a mutex handle (os_mutex_create, os_lock_create) is freed with os_mutex_free /
 * os_lock_free; a thread handle belongs to the caller (kdFree); a timer from os_timer_create is
 * released with kdFree.
 *
 * Threads: every function may be called from any thread. The sync-block slots are process-wide;
 * a slot's mutex is created once, under an internal lock, however many threads lock it first.
 */
#ifndef PORT_OS_PORT_H_
#define PORT_OS_PORT_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

void* os_malloc(size_t size);
/* Null when count x size does not fit a size_t. */
void* os_calloc(size_t count, size_t size);
void* os_realloc(void* pointer, size_t size);
void os_free(void* pointer);

void* os_memset(void* s, int c, size_t n);
void* os_memcpy(void* destination, const void* source, size_t n);
int os_memcmp(const void* a, const void* b, size_t n);
char* os_strcpy(char* destination, const char* source);
char* os_strncpy(char* destination, const char* source, size_t n);
char* os_strcat(char* destination, const char* source);
char* os_strncat(char* destination, const char* source, size_t n);
int os_strcmp(const char* a, const char* b);
int os_strncmp(const char* a, const char* b, size_t n);
size_t os_strlen(const char* s);
int os_atoi(const char* s);
unsigned long os_strtoul(const char* s, char** end, int base);

int os_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int os_log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* The text is logged as it stands, never read as a format. */
int os_print(const char* text);
int os_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* os_fgets(char* buffer, int size, FILE* stream);
void graphics_os_assert_hook(int condition);

typedef struct OsMutex OsMutex;
OsMutex* os_mutex_create(void);
int os_mutex_free(OsMutex* mutex);
int os_mutex_lock(OsMutex* mutex);
int os_mutex_unlock(OsMutex* mutex);
/* storage: a caller's platform mutex (pthread_mutex_t). */
int os_lock_init(void* storage);
OsMutex* os_lock_create(void* argument);
int os_lock_free(OsMutex* mutex);
int os_lock_release(OsMutex* mutex);
int os_lock_timedwait(OsMutex* mutex, uint32_t milliseconds);

int32_t os_tls_alloc(void);
int os_tls_free(int32_t key);
void* os_tls_read(int32_t key);
int os_tls_write(int32_t key, void* value);

void os_sleep(uint32_t milliseconds);
int32_t os_thread_getid(void);
int32_t os_get_thread_id(void);
int32_t os_get_process_id(void);
typedef struct OsThread OsThread;
OsThread* os_thread_create(void* (*entry)(void*), void* argument);
void os_thread_exit(OsThread* handle) __attribute__((noreturn));

int64_t os_get_time(void);
uint32_t os_get_trace_mask(void);
const char* os_get_process_name(void);
int os_unsupported_query(void* record);

int os_syncblock_lock(uint32_t index);
int os_syncblock_unlock(uint32_t index);
/* Forgets every slot: gives back the caller's own holds, waits for any other holder to unlock
 * through the slot, then destroys and frees the slot's mutex (one still in use stays
 * allocated). Meant for the driver's teardown: a thread that starts to lock a slot while it is
 * being freed is not protected. Returns the OR of the destroy results. */
int os_syncblock_release_all(void);

int os_profiler_start(uint32_t flags);
int os_profiler_is_enabled(void);
int os_profiler_write(void* buffer);
int os_profiler_stop(int value);

/* Timers: window start and end in wall-clock seconds, one accumulator per slot 0..99. */
typedef struct OsTimer {
  int32_t nesting;
  int64_t windowStart;
  int64_t windowEnd;
  int32_t running;
  int64_t accumulated[100];
  int32_t id;
} OsTimer;
OsTimer* os_timer_create(uint32_t id, int64_t delay, int64_t length);
int32_t os_timer_start(OsTimer* timer);
/* Each stop undoes one start; the last one adds the seconds since the start to the slot. */
int64_t os_timer_stop(OsTimer* timer, uint32_t slot);

/* Symbols the driver links against that this device does not offer (OpenGL ES OES entries are
 * declared by GLES/gl.h and GLES/glext.h). */
int drv_time_get(void);
void* drv_fopen(const char* path, const char* mode);
int drv_fclose(void* file);

#ifdef __cplusplus
}
#endif

#endif /* PORT_OS_PORT_H_ */
