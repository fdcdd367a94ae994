// The command shim, written once over a table of commands. Each row holds the record size, the
// place of every input and output word, the argument checks with their texts, and the few ways a
// command departs from the rule (a word it returns instead of the result, the trace word of the
// submission, the buffer-record handling of 39 and 40).
//
// The descriptor is one atomic word: -1 until the first do_ioctl_kgd_driver_enter opens the
// device under g_openMutex (a failed open leaves it -1, so the next enter tries again); the other
// wrappers read it without the lock.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/AddressWord.h"
#include "platform/GraphicsDevice.h"
#include "platform/Threads.h"
#include "port/Kgd.h"
#include "port/KgdTesting.h"
#include "util/Log.h"

namespace {

// kNone must stay 0: a row lists fewer fields than the array holds, and the remaining ones are
// zero-initialised, which makes them do nothing.
enum Op : uint8_t {
  kNone,
  kWord,       // the argument as a word
  kAddress,    // the argument's address word
  kFirstWord,  // the first word the argument points at
  kThread,     // the caller's kernel thread id
  kBytesIn,    // bytes copied in from the argument (skipped when it is null)
  kWordOut,    // after success, the word is stored through the argument (when not null)
  kBytesOut,   // after success, bytes copied out to the argument (when not null)
};

// One argument's place in the record, in bytes. The same description serves both directions:
// packField acts on the input kinds before the call and unpackField on the output kinds after it.
struct Field {
  Op op;
  uint8_t arg;
  uint16_t offset;
  uint16_t bytes;   // kBytesIn / kBytesOut: the fixed count, or the most a count may give
  int8_t countArg;  // -1: fixed; else the argument whose value times `unit` is the count
  uint8_t unit;
};

// kNoCheck must stay 0, so that the unused check slots of a row refuse nothing.
enum CheckKind : uint8_t { kNoCheck, kNull, kAbove };

// The text is used as a format: a kNull text gets one zero argument, a kAbove text gets the
// argument and the limit.
struct Check {
  CheckKind kind;
  uint8_t arg;
  uint32_t limit;  // kAbove: the argument, compared unsigned, may not exceed it
  const char* text;
};

// Separate bits, tested with & in call() when a wrapper is compiled, so a wrapper carries no code
// for a departure that its row does not name.
enum Flags : uint16_t {
  kReturnsWord = 1,    // returns the word at returnOffset; 0 on any failure
  kTraceWord = 2,      // command 11: the word at byte 140 goes to the trace sink
  kBufferRecord = 4,   // 39, 40: a null buffer address is logged; a failure clears word 1
  kClearOutFirst = 8,  // 43: the output is cleared before the call
};

// Upper bounds for the arrays in a row. Command 11 uses six fields and command 29 uses three
// checks; a row with more entries than these fails to compile.
constexpr int kMaxFields = 7;
constexpr int kMaxChecks = 3;

// One row of the table. Offsets are in bytes from the start of the record. The result word is the
// last word of the record except in command 28, where it sits at byte 12 of 76.
struct Command {
  const char* errorText;  // "<name> error %d"
  uint16_t command;
  uint16_t size;
  uint16_t resultOffset;
  uint16_t flags;
  uint16_t returnOffset;
  const char* bufferNullText;  // kBufferRecord
  Check checks[kMaxChecks];
  Field fields[kMaxFields];
};

// The short builders fix the width at 4 bytes and countArg at -1. A field whose length comes from
// an argument is written out in braces in the table instead.
constexpr Field W(uint8_t arg, uint16_t offset) { return {kWord, arg, offset, 4, -1, 0}; }
constexpr Field A(uint8_t arg, uint16_t offset) { return {kAddress, arg, offset, 4, -1, 0}; }
// A null pointer argument is allowed here unless the row also has a Null check for it, as commands
// 8, 10, 11 and 16 do.
constexpr Field Out(uint8_t arg, uint16_t offset) { return {kWordOut, arg, offset, 4, -1, 0}; }
// A null source leaves these bytes zero in the record, which is how a null request reaches the
// driver in command 29.
constexpr Field In(uint8_t arg, uint16_t offset, uint16_t bytes) {
  return {kBytesIn, arg, offset, bytes, -1, 0};
}
constexpr Field OutBytes(uint8_t arg, uint16_t offset, uint16_t bytes) {
  return {kBytesOut, arg, offset, bytes, -1, 0};
}
// Also used for plain integers, where it refuses the value 0: the surface of command 28 and the
// display of command 34.
constexpr Check Null(uint8_t arg, const char* text) { return {kNull, arg, 0, text}; }
// Takes no argument of the wrapper; the 0 in the argument place is not read. Commands 1 and 2 send
// it as their first word.
constexpr Field kThreadWord{kThread, 0, 0, 4, -1, 0};

// Turns the function's name into its error text, so KGD(ioctl_kgd_device_stop) gives
// "ioctl_kgd_device_stop error %d". call() supplies the device error for the %d.
#define KGD(name) #name " error %d"

// Record sizes are the wire's, on every build.
constexpr Command kCommands[] = {
    {KGD(do_ioctl_kgd_driver_enter),
     1,
     32,
     28,
     0,
     0,
     nullptr,
     {Null(1, "do_ioctl_kgd_driver_enter invalid hobj=0x%08x")},
     {kThreadWord, W(0, 4), OutBytes(1, 8, 20)}},
    {KGD(ioctl_kgd_driver_exit), 2, 8, 4, 0, 0, nullptr, {}, {kThreadWord}},
    {KGD(ioctl_kgd_device_start), 3, 12, 8, 0, 0, nullptr, {}, {W(0, 0), W(1, 4)}},
    {KGD(ioctl_kgd_device_stop), 4, 8, 4, 0, 0, nullptr, {}, {W(0, 0)}},
    {KGD(ioctl_kgd_device_idle), 5, 12, 8, 0, 0, nullptr, {}, {W(0, 0), W(1, 4)}},
    {KGD(ioctl_kgd_device_getproperty),
     6,
     496,
     492,
     0,
     0,
     nullptr,
     {{kAbove, 3, 480, "ioctl_kgd_device_getproperty error size=%d > %d"},
      Null(2, "ioctl_kgd_device_getproperty invalid value=0x%08x")},
     {W(0, 0), W(1, 4), {kBytesOut, 2, 8, 480, 3, 1}, W(3, 488)}},
    {KGD(ioctl_kgd_device_setproperty),
     7,
     496,
     492,
     0,
     0,
     nullptr,
     {{kAbove, 3, 480, "ioctl_kgd_device_setproperty error size=%d > %d"},
      Null(2, "ioctl_kgd_device_setproperty invalid value=0x%08x")},
     {W(0, 0), W(1, 4), {kBytesIn, 2, 8, 480, 3, 1}, W(3, 488)}},
    {KGD(ioctl_kgd_device_regread),
     8,
     16,
     12,
     0,
     0,
     nullptr,
     {Null(2, "ioctl_kgd_device_regread invalid value=0x%08x")},
     {W(0, 0), W(1, 4), Out(2, 8)}},
    {KGD(ioctl_kgd_device_regwrite), 9, 16, 12, 0, 0, nullptr, {}, {W(0, 0), W(1, 4), W(2, 8)}},
    // The timeout travels before the count.
    {KGD(ioctl_kgd_device_waitirq),
     10,
     20,
     16,
     0,
     0,
     nullptr,
     {Null(2, "ioctl_kgd_device_waitirq invalid count=0x%08x")},
     {W(0, 0), W(1, 4), W(3, 8), Out(2, 12)}},
    {KGD(ioctl_kgd_cmdstream_issueibcmds),
     11,
     148,
     144,
     kTraceWord,
     0,
     nullptr,
     {{kAbove, 3, 10, "ioctl_kgd_cmdstream_issueibcmds error numibs=%d > %d"},
      Null(4, "ioctl_kgd_cmdstream_issueibcmds invalid timestamp=0x%08x")},
     {W(0, 0), W(1, 4), {kBytesIn, 2, 8, 120, 3, 12}, W(3, 128), Out(4, 132), W(5, 136)}},
    {KGD(ioctl_kgd_cmdstream_readtimestamp),
     12,
     20,
     16,
     kReturnsWord,
     12,
     nullptr,
     {},
     {W(0, 0), W(1, 4), W(2, 8)}},
    {KGD(ioctl_kgd_cmdstream_freememontimestamp),
     13,
     40,
     36,
     0,
     0,
     nullptr,
     {Null(2, "ioctl_kgd_cmdstream_freememontimestamp invalid memdesc=0x%08x")},
     {W(0, 0), W(1, 4), In(2, 8, 20), W(3, 28), W(4, 32)}},
    {KGD(ioctl_kgd_cmdstream_waittimestampevent),
     14,
     20,
     16,
     0,
     0,
     nullptr,
     {},
     {W(0, 0), W(1, 4), W(2, 8), W(3, 12)}},
    {KGD(ioctl_kgd_cmdstream_writewindow),
     15,
     20,
     16,
     0,
     0,
     nullptr,
     {},
     {W(0, 0), W(1, 4), W(2, 8), W(3, 12)}},
    {KGD(ioctl_kgd_context_create),
     16,
     20,
     16,
     0,
     0,
     nullptr,
     {Null(2, "ioctl_kgd_context_create invalid context_id=0x%08x")},
     {W(0, 0), W(1, 4), Out(2, 8), W(3, 12)}},
    {KGD(ioctl_kgd_context_destroy), 17, 12, 8, 0, 0, nullptr, {}, {W(0, 0), W(1, 4)}},
    {KGD(ioctl_kgd_sharedmem_alloc),
     18,
     36,
     32,
     0,
     0,
     nullptr,
     {Null(3, "ioctl_kgd_sharedmem_alloc invalid memdesc=0x%08x")},
     {W(0, 0), W(1, 4), W(2, 8), OutBytes(3, 12, 20)}},
    {KGD(ioctl_kgd_sharedmem_free),
     19,
     28,
     24,
     0,
     0,
     nullptr,
     {Null(1, "ioctl_kgd_sharedmem_free invalid memdesc=0x%08x")},
     {W(0, 0), In(1, 4, 20)}},
    {KGD(ioctl_kgd_sharedmem_read),
     20,
     36,
     32,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_sharedmem_read invalid memdesc=0x%08x"),
      Null(1, "ioctl_kgd_sharedmem_read invalid dst=0x%08x")},
     {In(0, 0, 20), A(1, 20), W(2, 24), W(3, 28)}},
    // The source travels before the offset.
    {KGD(ioctl_kgd_sharedmem_write),
     21,
     36,
     32,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_sharedmem_write invalid memdesc=0x%08x"),
      Null(2, "ioctl_kgd_sharedmem_write invalid src=0x%08x")},
     {In(0, 0, 20), A(2, 20), W(1, 24), W(3, 28)}},
    // The value travels before the offset.
    {KGD(ioctl_kgd_sharedmem_set),
     22,
     36,
     32,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_sharedmem_set invalid memdesc=0x%08x")},
     {In(0, 0, 20), W(2, 20), W(1, 24), W(3, 28)}},
    {KGD(ioctl_kgd_sharedmem_querystats),
     23,
     216,
     212,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_sharedmem_querystats invalid stats=0x%08x")},
     {OutBytes(0, 0, 212)}},
    {KGD(ioctl_kgd_notify_graphics_task),
     25,
     24,
     20,
     0,
     0,
     nullptr,
     {},
     {W(0, 0), W(1, 4), W(2, 8), W(3, 12), W(4, 16)}},
    {KGD(ioctl_kgd_set_timestamp), 26, 16, 12, 0, 0, nullptr, {}, {W(0, 0), W(1, 4), W(2, 8)}},
    // A zero word leads; the result sits before the image information.
    {KGD(ioctl_kgd_egl_set_image_data),
     28,
     76,
     12,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_egl_set_image_data error surf=%d"),
      Null(1, "ioctl_kgd_egl_set_image_data error info=%d")},
     {W(0, 4), W(2, 8), In(1, 16, 60)}},
    {KGD(ioctl_kgd_egl_alloc_buffers),
     29,
     136,
     132,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_egl_alloc_buffers error ppSurfaceInfo=%d"),
      Null(1, "ioctl_kgd_egl_alloc_buffers error pSurfacePtr=%d"),
      Null(4, "ioctl_kgd_egl_alloc_buffers error pInfoSize is NULL")},
     {{kFirstWord, 0, 0, 4, -1, 0}, W(1, 4), OutBytes(2, 8, 60), In(3, 68, 60), Out(4, 128)}},
    {KGD(ioctl_kgd_egl_free_buffers),
     30,
     8,
     4,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_egl_free_buffers error pSurfaceInfo=0x%X")},
     {A(0, 0)}},
    {KGD(ioctl_kgd_egl_free_surface),
     31,
     8,
     4,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_egl_free_surface error pSurfaceInfo=%d")},
     {A(0, 0)}},
    {KGD(ioctl_kgd_egl_init_surface),
     32,
     12,
     8,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_egl_init_surface error pSurfaceInfo=%d")},
     {Out(0, 0), W(1, 4)}},
    {KGD(ioctl_kgd_egl_init_display), 33, 8, 4, 0, 0, nullptr, {}, {Out(0, 0)}},
    {KGD(ioctl_kgd_egl_deinit_display),
     34,
     8,
     4,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_egl_deinit_display error display=%d")},
     {W(0, 0)}},
    {KGD(ioctl_kgd_sharedmem_cacheoperation),
     36,
     36,
     32,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_sharedmem_cacheoperation invalid memdesc=0x%08x")},
     {In(0, 0, 20), W(1, 20), W(2, 24), W(3, 28)}},
    {KGD(ioctl_kgd_get_next_available_buffer_id),
     37,
     12,
     8,
     kReturnsWord,
     4,
     nullptr,
     {},
     {A(0, 0)}},
    {KGD(ioctl_kgd_set_back_buffer),
     38,
     12,
     8,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_set_back_buffer invalid pSurfaceInfo=0x%08x")},
     {A(0, 0), W(1, 4)}},
    {KGD(ioctl_kgd_get_back_buffer_info),
     39,
     28,
     24,
     kBufferRecord,
     0,
     "ioctl_kgd_get_back_buffer_info error NULL buffer pointer!",
     {Null(0, "ioctl_kgd_get_back_buffer_info invalid pSurfaceInfo=0x%08x")},
     {A(0, 0), OutBytes(1, 4, 20)}},
    {KGD(ioctl_kgd_get_front_buffer_info),
     40,
     28,
     24,
     kBufferRecord,
     0,
     "ioctl_kgd_get_front_buffer_info error NULL buffer pointer!",
     {Null(0, "ioctl_kgd_get_front_buffer_info invalid pSurfaceInfo=0x%08x")},
     {A(0, 0), OutBytes(1, 4, 20)}},
    {KGD(ioctl_kgd_release_buffer_id),
     41,
     16,
     12,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_release_buffer_id invalid pSurfaceInfo=0x%08x")},
     {A(0, 0), W(1, 4), W(2, 8)}},
    {KGD(ioctl_kgd_get_num_free_buffers),
     42,
     12,
     8,
     kReturnsWord,
     4,
     nullptr,
     {Null(0, "ioctl_kgd_get_num_free_buffers invalid pSurfaceInfo=0x%08x")},
     {A(0, 0)}},
    {KGD(ioctl_kgd_get_swap_state),
     43,
     12,
     8,
     kClearOutFirst,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_get_swap_state invalid pSurfaceInfo=0x%08x"),
      Null(1, "ioctl_kgd_get_swap_state invalid pSwapState=NULL")},
     {A(0, 0), Out(1, 4)}},
    {KGD(ioctl_kgd_set_swap_state),
     44,
     12,
     8,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_set_swap_state invalid pSurfaceInfo=0x%08x")},
     {A(0, 0), W(1, 4)}},
    {KGD(ioctl_kgd_update_buffers),
     45,
     8,
     4,
     0,
     0,
     nullptr,
     {Null(0, "ioctl_kgd_update_buffers invalid pSurfaceInfo=0x%08x")},
     {A(0, 0)}},
};

#undef KGD

// The size of the two largest records, commands 6 and 7. A larger row needs this raised, because
// call() copies its zeros from an array of this length.
constexpr size_t kMaxRecord = 496;
// Source of the zeros that call() puts in a record before packing. Words without a field, such as
// the first word of command 28, and skipped inputs therefore go out as 0.
alignas(16) constexpr unsigned char kZeroRecord[kMaxRecord] = {};

// Every word of a row lies inside its record, away from the result word, and the record size is
// a whole number of words: checked when the table is compiled.
constexpr bool rowFits(const Command& c) {
  // The limit against kMaxRecord also keeps the copy from kZeroRecord inside that array.
  if (c.size % 4 != 0 || c.size > kMaxRecord || c.resultOffset + 4u > c.size) return false;
  // The returned word is checked only for rows that use it; elsewhere returnOffset is a
  // meaningless 0.
  if (c.resultOffset % 4 != 0 || ((c.flags & kReturnsWord) && c.returnOffset + 4u > c.size))
    return false;
  for (const Field& f : c.fields) {
    if (f.op == kNone) continue;
    // Uses the largest length for counted fields. Command 11's buffers take up to 120 bytes from
    // byte 8, ending at 128, where the count word starts.
    if (f.offset % 4 != 0 || f.offset + f.bytes > c.size) return false;
    // Tests two half-open ranges for overlap. In command 28 the result covers bytes 12 to 15: the
    // word at 8 ends at 12 and the information starts at 16, so both pass. Overlap between two
    // fields is not tested here.
    if (f.offset < c.resultOffset + 4u && f.offset + f.bytes > c.resultOffset) return false;
  }
  // The trace word is read at the fixed byte 140, so the flag is accepted only on the record size
  // that has it there.
  return !(c.flags & kTraceWord) || c.size == 148;
}

constexpr bool tableFits() {
  for (const Command& c : kCommands)
    if (!rowFits(c)) return false;
  return true;
}
static_assert(tableFits(), "a command's words do not fit its record");

// A search is needed because command numbers have gaps: 24, 27 and 35 have no row, so command 23
// is at index 22 but command 25 is at index 23. It runs in a constant expression and costs nothing
// at a call.
constexpr size_t rowIndex(uint16_t command) {
  for (size_t i = 0; i < sizeof(kCommands) / sizeof(kCommands[0]); ++i)
    if (kCommands[i].command == command) return i;
  return sizeof(kCommands) / sizeof(kCommands[0]);  // not in the table: fails to compile below
}

// Any value of 0 or more counts as open, since 0 is a valid descriptor. It is stored with release
// and loaded with acquire, so a thread that sees the number also sees what was done before it was
// stored.
std::atomic<int32_t> g_fd{-1};
// Serialises opening and the test reset; commands themselves run without it and may overlap.
std::mutex g_openMutex;
// Atomic because it may be set while other threads submit command 11. Null means that the word is
// dropped.
std::atomic<KgdTraceSink> g_traceSink{nullptr};

// Goes through memcpy in the host's byte order, because reading the byte array through a uint32_t
// pointer would break the aliasing rules.
uint32_t wordAt(const unsigned char* record, uint32_t offset) {
  uint32_t w;
  std::memcpy(&w, record + offset, 4);
  return w;
}
void putWord(unsigned char* record, uint32_t offset, uint32_t w) {
  std::memcpy(record + offset, &w, 4);
}
// Restores a pointer that send() stored as an integer; uintptr_t holds it whole on 32-bit and
// 64-bit hosts.
void* pointer(uintptr_t arg) { return reinterpret_cast<void*>(arg); }

// The length is not limited here. Counted fields rely on the row's kAbove check having run first:
// 480 bytes at most in commands 6 and 7, and 10 descriptors in command 11, where a count of 3
// gives 3 * 12 = 36 bytes.
size_t byteCount(const Field& f, const uintptr_t* args) {
  if (f.countArg < 0) return f.bytes;
  return static_cast<size_t>(static_cast<uint32_t>(args[f.countArg])) * f.unit;
}

// Opens the device once. Requires nothing; takes g_openMutex only while it is not open.
bool openDevice() {
  // The usual path once the device is open: no lock is taken.
  if (g_fd.load(std::memory_order_acquire) >= 0) return true;
  std::lock_guard<std::mutex> lock(g_openMutex);
  // Looks again under the lock, since another thread may have opened the device between the first
  // look and here; without it two descriptors could be opened. Relaxed is enough because the mutex
  // already orders the two threads.
  if (g_fd.load(std::memory_order_relaxed) >= 0) return true;
  int error = 0;
  // Read-write, never created: a missing node must not become a file that later commands reach.
  int fd = platform::graphicsDeviceOpen(platform::kGraphicsDevicePath, platform::kDevOpenReadWrite,
                                        0, &error);
  // g_fd stays -1, so a later enter makes a new attempt.
  if (fd < 0) return false;
  g_fd.store(fd, std::memory_order_release);
  return true;
}

// Lets refused() choose at compile time how to log a text. Two texts have no conversion: the last
// check of command 29 and the second check of command 43.
constexpr bool hasConversion(const char* text) {
  for (; *text != '\0'; ++text)
    if (*text == '%') return true;
  return false;
}

// One field of row kRow, with the field's kind and place known when the wrapper is compiled.
template <size_t kRow, size_t kField>
inline void packField(unsigned char* record, const uintptr_t* args) {
  // Being constexpr, the field lets the branches below drop out at compile time. Output kinds
  // match no branch, so their words stay zero in the request.
  constexpr Field f = kCommands[kRow].fields[kField];
  if constexpr (f.op == kWord) {
    // Keeps the low 32 bits. Signed sizes and counts arrive here already converted to uint32_t by
    // their wrappers.
    putWord(record, f.offset, static_cast<uint32_t>(args[f.arg]));
  } else if constexpr (f.op == kAddress) {
    // A pointer may be wider than the 4 bytes the record has for it, so it is sent as its address
    // word and not simply cut to 32 bits.
    putWord(record, f.offset, platform::addressWord(pointer(args[f.arg])));
  } else if constexpr (f.op == kFirstWord) {
    // Reads through the argument without testing it; the row must have a Null check for it, as
    // command 29 has for argument 0.
    putWord(record, f.offset, *static_cast<const uint32_t*>(pointer(args[f.arg])));
  } else if constexpr (f.op == kThread) {
    putWord(record, f.offset, static_cast<uint32_t>(platform::kernelThreadId()));
  } else if constexpr (f.op == kBytesIn) {
    // The length comes from byteCount, so a counted input copies only what the caller has:
    // setproperty with size 16 reads 16 bytes, and the rest of the 480-byte area stays zero.
    if (args[f.arg] != 0) std::memcpy(record + f.offset, pointer(args[f.arg]), byteCount(f, args));
  }
}

template <size_t kRow, size_t kField>
inline void unpackField(const unsigned char* record, const uintptr_t* args) {
  // Input kinds match no branch here, so the caller's input is not written back even though the
  // driver may have changed the record.
  constexpr Field f = kCommands[kRow].fields[kField];
  if constexpr (f.op == kWordOut) {
    if (args[f.arg] != 0) std::memcpy(pointer(args[f.arg]), record + f.offset, 4);
  } else if constexpr (f.op == kBytesOut) {
    // Copies the length the caller asked for, not the whole area: getproperty with size 16 writes
    // 16 bytes from byte 8 of the record to the value.
    if (args[f.arg] != 0) std::memcpy(pointer(args[f.arg]), record + f.offset, byteCount(f, args));
  }
}

// True (after logging the check's text) when the argument fails check kCheck of row kRow.
template <size_t kRow, size_t kCheck>
inline bool refused(const uintptr_t* args) {
  // The kind is known at compile time, so an empty check slot becomes a plain `return false`.
  constexpr Check k = kCommands[kRow].checks[kCheck];
  if constexpr (k.kind == kNull) {
    if (args[k.arg] == 0) {
      // The texts print the refused null as 0; a text without a conversion is logged as it is.
      if constexpr (hasConversion(k.text)) {
        logMessage(0, k.text, 0u);
      } else {
        logMessage(0, "%s", k.text);
      }
      return true;
    }
  } else if constexpr (k.kind == kAbove) {
    // The unsigned comparison also catches negative sizes: -1 becomes 4294967295, which is above
    // 480. The log casts back to signed, so the message shows -1 > 480.
    if (static_cast<uint32_t>(args[k.arg]) > k.limit) {
      logMessage(0, k.text, static_cast<int32_t>(args[k.arg]), static_cast<int32_t>(k.limit));
      return true;
    }
  }
  return false;
}

// Expands to one packField per slot, from left to right, including the kNone slots at the end,
// which produce no code.
template <size_t kRow, size_t... I>
inline void packAll(unsigned char* record, const uintptr_t* args, std::index_sequence<I...>) {
  (packField<kRow, I>(record, args), ...);
}
// The counterpart of packAll for the outputs. It reads the argument array again, because the
// output pointers are not kept in the record.
template <size_t kRow, size_t... I>
inline void unpackAll(const unsigned char* record, const uintptr_t* args,
                      std::index_sequence<I...>) {
  (unpackField<kRow, I>(record, args), ...);
}
// The || fold stops at the first refusal, so one bad call logs one text. With size 500 and a null
// value, getproperty reports the size alone.
template <size_t kRow, size_t... I>
inline bool anyRefused(const uintptr_t* args, std::index_sequence<I...>) {
  return (refused<kRow, I>(args) || ...);
}

// One wrapper call over row kRow: the row's words are compile-time constants, so each wrapper is
// straight-line code without a walk over its table row.
template <size_t kRow>
int32_t call(const uintptr_t* args) {
  // A reference into the static table, so the row is not copied and its fields can be used in the
  // if constexpr tests below.
  constexpr const Command& c = kCommands[kRow];
  constexpr bool returnsWord = (c.flags & kReturnsWord) != 0;
  // The commands that return a word answer 0 on failure because their callers receive an unsigned
  // value, where -1 would look like a large result.
  constexpr int32_t failure = returnsWord ? 0 : -1;
  // Must stay first: later steps dereference arguments and copy counted bytes on the strength of
  // these checks. A refusal leaves the caller's outputs as they were.
  if (anyRefused<kRow>(args, std::make_index_sequence<kMaxChecks>())) return failure;
  // Argument 1 of commands 39 and 40. Their rows do not refuse null for it, so each use below
  // tests the pointer.
  KgdBufferRecord* buffer =
      (c.flags & kBufferRecord) ? static_cast<KgdBufferRecord*>(pointer(args[1])) : nullptr;
  // Safe to write because command 43's row refuses a null state. It comes before the descriptor
  // test, so the caller reads 0 also when the device is not open.
  if constexpr ((c.flags & kClearOutFirst) != 0) *static_cast<uint32_t*>(pointer(args[1])) = 0;
  // Only command 1 may open the device. When that fails it answers a fixed -2 in place of the
  // row's failure value, and no device call is made.
  if constexpr (c.command == 1) {
    if (!openDevice()) {
      logMessage(0, "ioctl_driver_open file error %d", -2);
      return -2;
    }
  }
  const int32_t fd = g_fd.load(std::memory_order_acquire);
  // Reached when a wrapper runs before a successful enter. Nothing is logged here, unlike a failed
  // device call.
  if (fd < 0) {
    if (buffer != nullptr) buffer->words[1] = 0;
    return failure;
  }

  // Zeroed by a copy of constant size: a plain memset of a record this small becomes a string
  // instruction whose start-up costs more than the rest of the call.
  alignas(16) unsigned char record[c.size];
  // Has to come before packAll, which skips null inputs and does not write output words.
  std::memcpy(record, kZeroRecord, c.size);
  packAll<kRow>(record, args, std::make_index_sequence<kMaxFields>());
  uint32_t size = c.size;
  // One buffer serves as request and reply: the driver overwrites the output words in place.
  // `size` goes in as the record size and may come back changed, but is not used afterwards.
  int32_t rc = ioctl_driver_devctl(fd, c.command, record, size, record, &size);
  if constexpr ((c.flags & kTraceWord) != 0) {
    // Loaded once into a local, so the null test and the call use the same sink even if another
    // thread changes it in between.
    KgdTraceSink sink = g_traceSink.load(std::memory_order_acquire);
    // Stands before the error test so that a failed submission reports 0 too. A call refused by
    // its checks or made with the device closed does not reach the sink.
    if (sink != nullptr) sink(rc == 0 ? wordAt(record, 140) : 0);
  }
  if (rc != 0) {
    logMessage(0, c.errorText, rc);
    // Clears word 1 of the caller's buffer record and leaves its other words alone.
    if (buffer != nullptr) buffer->words[1] = 0;
    return failure;
  }
  // Depends on the device call succeeding, not on the result word: if the driver answers a
  // non-zero result, the outputs are still copied and the result is returned with them.
  unpackAll<kRow>(record, args, std::make_index_sequence<kMaxFields>());
  // Reads word 0 from the caller's record, so it must follow unpackAll, which has just filled it.
  // A zero address is only logged; the wrapper still returns the driver's result.
  if (buffer != nullptr && buffer->words[0] == 0) logMessage(0, "%s", c.bufferNullText);
  // The result word of these records is not looked at. The cast to int32_t keeps the bits, and the
  // public wrappers cast back to uint32_t.
  if constexpr (returnsWord) return static_cast<int32_t>(wordAt(record, c.returnOffset));
  return static_cast<int32_t>(wordAt(record, c.resultOffset));
}

// The bridge from typed wrappers to call(): arguments keep the order of the C function, and the
// row's argument numbers refer to that order.
template <uint16_t kCommand, typename... Args>
int32_t send(Args... args) {
  // The row is found when the wrapper is compiled, not at each call.
  constexpr size_t kRow = rowIndex(kCommand);
  static_assert(kRow < sizeof(kCommands) / sizeof(kCommands[0]), "command not in the table");
  // Six places cover the longest wrapper, command 11; unused ones are zero. The C-style cast is
  // what lets one expression take both pointers and integers.
  const uintptr_t packed[6] = {(uintptr_t)(args)...};
  return call<kRow>(packed);
}

}  // namespace

namespace port {
// Takes the open mutex so that it cannot fall inside another thread's openDevice. The number is
// only forgotten, and the next enter stores a new one.
void resetKgdForTesting() {
  std::lock_guard<std::mutex> lock(g_openMutex);
  g_fd.store(-1, std::memory_order_release);
}
}  // namespace port

extern "C" {

// Widens the 32-bit size to the platform's size_t and narrows it again afterwards. With a null
// outputSize the platform call gets a null size as well. The size is written back on failure too.
int32_t ioctl_driver_devctl(int32_t fd, uint32_t command, void* input, uint32_t inputSize,
                            void* output, uint32_t* outputSize) {
  size_t size = outputSize != nullptr ? *outputSize : 0;
  int rc = platform::graphicsDeviceControl(fd, static_cast<int>(command), input, inputSize, output,
                                           outputSize != nullptr ? &size : nullptr);
  if (outputSize != nullptr) *outputSize = static_cast<uint32_t>(size);
  return rc;
}

// Takes effect from the next command 11 that loads it; a submission already past its load still
// calls the previous sink.
void kgdSetTraceSink(KgdTraceSink sink) { g_traceSink.store(sink, std::memory_order_release); }

// May be called again while the device is open: the open step returns at once and command 1 is
// sent on the same descriptor.
int32_t do_ioctl_kgd_driver_enter(uint32_t device, void* handleObject) {
  return send<1>(device, handleObject);
}
// Sends command 2 on the open descriptor and does not change g_fd, so other wrappers can still
// reach the device afterwards.
int32_t ioctl_kgd_driver_exit(void) { return send<2>(); }
int32_t ioctl_kgd_device_start(uint32_t device, uint32_t flags) { return send<3>(device, flags); }
int32_t ioctl_kgd_device_stop(uint32_t device) { return send<4>(device); }
int32_t ioctl_kgd_device_idle(uint32_t device, uint32_t timeout) {
  return send<5>(device, timeout);
}
// The record has a 480-byte value area at byte 8 and the size at byte 488, so `size` may be 0 to
// 480. A null value is refused even for size 0.
int32_t ioctl_kgd_device_getproperty(uint32_t device, uint32_t type, void* value, int32_t size) {
  return send<6>(device, type, value, static_cast<uint32_t>(size));
}
int32_t ioctl_kgd_device_setproperty(uint32_t device, uint32_t type, const void* value,
                                     int32_t size) {
  return send<7>(device, type, value, static_cast<uint32_t>(size));
}
int32_t ioctl_kgd_device_regread(uint32_t device, uint32_t offset, uint32_t* value) {
  return send<8>(device, offset, value);
}
int32_t ioctl_kgd_device_regwrite(uint32_t device, uint32_t offset, uint32_t value) {
  return send<9>(device, offset, value);
}
// Passes the arguments in the C order; the row puts the timeout (argument 3) at byte 8 and reads
// the count back from byte 12.
int32_t ioctl_kgd_device_waitirq(uint32_t device, uint32_t interrupt, uint32_t* count,
                                 uint32_t timeout) {
  return send<10>(device, interrupt, count, timeout);
}
// With count 2, 24 bytes of descriptors are copied to byte 8 and the 2 goes to byte 128. Null
// buffers are not refused: the area is then sent as zeros with the count unchanged.
int32_t ioctl_kgd_cmdstream_issueibcmds(uint32_t device, uint32_t context, const void* buffers,
                                        int32_t count, uint32_t* timestamp, uint32_t flags) {
  return send<11>(device, context, buffers, static_cast<uint32_t>(count), timestamp, flags);
}
// A returned 0 may be the word read from byte 12 or a failure; the caller cannot tell them apart
// from the value.
uint32_t ioctl_kgd_cmdstream_readtimestamp(uint32_t device, uint32_t context, uint32_t type) {
  return static_cast<uint32_t>(send<12>(device, context, type));
}
// The descriptor is copied into the record, so the caller's structure is not needed after the
// return.
int32_t ioctl_kgd_cmdstream_freememontimestamp(uint32_t device, uint32_t context,
                                               const KgdMemoryDescriptor* memory,
                                               uint32_t timestamp, uint32_t type) {
  return send<13>(device, context, memory, timestamp, type);
}
int32_t ioctl_kgd_cmdstream_waittimestampevent(uint32_t device, uint32_t context,
                                               uint32_t timestamp, uint32_t timeout) {
  return send<14>(device, context, timestamp, timeout);
}
int32_t ioctl_kgd_cmdstream_writewindow(uint32_t device, uint32_t context, uint32_t address,
                                        uint32_t value) {
  return send<15>(device, context, address, value);
}
int32_t ioctl_kgd_context_create(uint32_t device, uint32_t drawContext, uint32_t* contextId,
                                 uint32_t flags) {
  return send<16>(device, drawContext, contextId, flags);
}
int32_t ioctl_kgd_context_destroy(uint32_t device, uint32_t context) {
  return send<17>(device, context);
}
// The 20 bytes from byte 12 of the reply become the descriptor. On failure `memory` keeps its
// earlier contents, so check the result before using it.
int32_t ioctl_kgd_sharedmem_alloc(uint32_t device, uint32_t flags, uint32_t size,
                                  KgdMemoryDescriptor* memory) {
  return send<18>(device, flags, size, memory);
}
int32_t ioctl_kgd_sharedmem_free(uint32_t device, const KgdMemoryDescriptor* memory) {
  return send<19>(device, memory);
}
// The data does not pass through the record: the driver gets the destination's address word, the
// offset and the size, so the destination must have room for `size` bytes.
int32_t ioctl_kgd_sharedmem_read(const KgdMemoryDescriptor* memory, void* destination,
                                 uint32_t offset, uint32_t size) {
  return send<20>(memory, destination, offset, size);
}
// Arguments stay in the C order, and the row crosses them over: source (argument 2) to byte 20,
// offset (argument 1) to byte 24.
int32_t ioctl_kgd_sharedmem_write(const KgdMemoryDescriptor* memory, uint32_t offset,
                                  const void* source, uint32_t size) {
  return send<21>(memory, offset, source, size);
}
int32_t ioctl_kgd_sharedmem_set(const KgdMemoryDescriptor* memory, uint32_t offset, uint32_t value,
                                uint32_t size) {
  return send<22>(memory, offset, value, size);
}
int32_t ioctl_kgd_sharedmem_querystats(void* statistics) { return send<23>(statistics); }
// Answers a fixed -6 without touching the device, so it gives the same result whether or not the
// device is open.
int32_t ioctl_kgd_not_supported(void) { return -6; }
int32_t ioctl_kgd_notify_graphics_task(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return send<25>(a, b, c, d, e);
}
int32_t ioctl_kgd_set_timestamp(uint32_t device, uint32_t context, uint32_t timestamp) {
  return send<26>(device, context, timestamp);
}
// The value goes to byte 8, and the 60 bytes of information follow the result word, from byte 16
// to the end of the record.
int32_t ioctl_kgd_egl_set_image_data(uint32_t surface, const void* information, uint32_t value) {
  return send<28>(surface, information, value);
}
// The reply's surface information (bytes 8 to 67) and the request (68 to 127) have separate
// places, so both travel in one record. The size comes back from byte 128.
int32_t ioctl_kgd_egl_alloc_buffers(const uint32_t* source, uint32_t surface,
                                    void* surfaceInformation, const void* request,
                                    uint32_t* informationSize) {
  return send<29>(source, surface, surfaceInformation, request, informationSize);
}
int32_t ioctl_kgd_egl_free_buffers(void* surfaceInformation) {
  return send<30>(surfaceInformation);
}
int32_t ioctl_kgd_egl_free_surface(void* surfaceInformation) {
  return send<31>(surfaceInformation);
}
int32_t ioctl_kgd_egl_init_surface(uint32_t* surface, uint32_t value) {
  return send<32>(surface, value);
}
// With a null display the command is still sent, and the word it answers is dropped.
int32_t ioctl_kgd_egl_init_display(uint32_t* display) { return send<33>(display); }
int32_t ioctl_kgd_egl_deinit_display(uint32_t display) { return send<34>(display); }
int32_t ioctl_kgd_sharedmem_cacheoperation(const KgdMemoryDescriptor* memory, uint32_t a,
                                           uint32_t b, uint32_t c) {
  return send<36>(memory, a, b, c);
}
// Has no argument check in its row, unlike the other commands that take a surface pointer: null is
// passed on to addressWord and sent.
uint32_t ioctl_kgd_get_next_available_buffer_id(void* surface) {
  return static_cast<uint32_t>(send<37>(surface));
}
int32_t ioctl_kgd_set_back_buffer(void* surface, uint32_t bufferId) {
  return send<38>(surface, bufferId);
}
// After a failed device call or with the device closed, word 1 of `buffer` is 0; a null surface is
// refused earlier and leaves the record unchanged.
int32_t ioctl_kgd_get_back_buffer_info(void* surface, KgdBufferRecord* buffer) {
  return send<39>(surface, buffer);
}
int32_t ioctl_kgd_get_front_buffer_info(void* surface, KgdBufferRecord* buffer) {
  return send<40>(surface, buffer);
}
int32_t ioctl_kgd_release_buffer_id(void* surface, uint32_t a, uint32_t b) {
  return send<41>(surface, a, b);
}
// A null surface is logged and answers 0, the same value as a surface without free buffers.
uint32_t ioctl_kgd_get_num_free_buffers(void* surface) {
  return static_cast<uint32_t>(send<42>(surface));
}
// Once both pointers pass the checks, *state is 0 after a failure, so an old value is not mistaken
// for a new answer.
int32_t ioctl_kgd_get_swap_state(void* surface, uint32_t* state) {
  return send<43>(surface, state);
}
int32_t ioctl_kgd_set_swap_state(void* surface, uint32_t state) { return send<44>(surface, state); }
int32_t ioctl_kgd_update_buffers(void* surfaceInformation) { return send<45>(surfaceInformation); }

}  // extern "C"
