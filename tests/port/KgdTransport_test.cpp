// The command shim against the command table as the kernel driver knows it: every record below
// is written out word by word (not derived from the shim's own table), with a distinct marker
// in every input so that a misplaced word shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/AddressWord.h"
#include "platform/DeviceErrors.h"
#include "platform/Threads.h"
#include "tests/port/KgdFixture.h"

namespace {

using kgdtest::KgdTest;
using Words = std::vector<uint32_t>;

// Pushes one table of wrapper calls through the fake device and compares what crossed in both
// directions. A row pairs a call with the record it must send, the words the device answers and a
// check of the copied outputs. Three tests walk the same rows: with the device open, before it is
// open, and with the device call failing. A second table holds calls refused for their arguments,
// and the other tests take single cases such as opening the device. Rows write into the one global
// out, which is cleared before each row's call.
constexpr uint32_t kFill = 0xEEEEEEEEu;
// The result scripted for every command. It differs from both 0 and -1, so a wrapper that returned
// a constant success or failure instead of the device's own answer would fail its row.
constexpr uint32_t kResult = 7;

// Output targets; filled with kFill before every call.
struct Outputs {
  // Target of the wrappers that hand back a single word; ioctl_kgd_egl_alloc_buffers uses it
  // together with words.
  uint32_t word;
  // Longer than the longest copy, the 53 words of ioctl_kgd_sharedmem_querystats, so the word
  // after a copy can still be checked for kFill.
  uint32_t words[64];
  KgdMemoryDescriptor memory;
  KgdBufferRecord buffer;
  unsigned char pixels[16];   // an address the device hands back
  unsigned char surface[16];  // a surface information block (its address travels)
  // Leaves pixels and surface alone, because the rows use only their addresses and never compare
  // their contents.
  void clear() {
    word = kFill;
    for (uint32_t& w : words) w = kFill;
    for (uint32_t& w : memory.words) w = kFill;
    for (uint32_t& w : buffer.words) w = kFill;
  }
};
// Global so that the lambdas in rows() reach it without a capture, and so that its addresses are
// the same when a call is made and when the expected record is built.
Outputs out;

// Passed by address, yet its five words stand inline in the records, so a record holding the
// pointer instead would not match.
const KgdMemoryDescriptor kMemory = {{0xC1, 0xC2, 0xC3, 0xC4, 0xC5}};

// Turns a pointer into the 32-bit form in which a record carries it.
uint32_t A(const void* p) { return platform::addressWord(p); }
// Gives the right expectation only on the thread that makes the wrapper call, since it reads the
// id of whichever thread runs it.
uint32_t tid() { return static_cast<uint32_t>(platform::kernelThreadId()); }

Words zeros(size_t n) { return Words(n, 0); }
// Patches a copy of w with pairs of word index and value, and returns it. Indexes are not checked
// and must lie inside w: with(zeros(124), {{122, 8}}) gives 124 words that are zero except for
// word 122.
Words with(Words w, std::initializer_list<std::pair<size_t, uint32_t>> set) {
  for (const auto& s : set) w[s.first] = s.second;
  return w;
}
// Gives n consecutive values, so a block shifted by even one word no longer matches:
// sequence(0x281, 15) runs from 0x281 to 0x28F.
Words sequence(uint32_t first, size_t n) {
  Words w(n);
  for (size_t i = 0; i < n; ++i) w[i] = first + static_cast<uint32_t>(i);
  return w;
}

// One wrapper with everything the three table tests need to know about it. The calls and
// expectations are functions, so a test can clear out and script the device before anything runs,
// and can run the same row under different conditions.
struct Row {
  // Also the prefix of the line the shim logs on failure, so it must be the wrapper's exact name,
  // including the do_ of the first row.
  const char* name;
  // The number the test scripts on the fake device and then expects to see in the recorded call.
  int command;
  // Evaluated after the call, on the same thread, because some records hold the thread id or an
  // address inside out.
  std::function<Words()> sent;                       // the record as the device must see it
  // Offsets count bytes while the records here count words, so offset 12 is word 3.
  std::vector<std::pair<uint32_t, uint32_t>> reply;  // words the device answers (byte offset)
  std::function<int32_t()> call;
  // Empty where the wrapper hands nothing back through a pointer.
  std::function<void()> outputs;  // checks what was copied back
  bool returnsWord;               // 12, 37, 42: the word read, 0 on failure
  // kResult for ordinary wrappers. Those with returnsWord set give the scripted word instead, so
  // 0x121 is expected from command 12 although the result is still 7.
  int32_t expected;               // the return value with the reply above
};

// Builds the table anew for each test. Markers 0xA1 to 0xA6 carry the position of the argument
// they stand for, so 0xA4 is a fourth argument wherever it lands in the record. That makes visible
// the records whose order differs from the parameter list: ioctl_kgd_sharedmem_set takes 0xA2
// before 0xA3 but sends 0xA3 first, and ioctl_kgd_sharedmem_write sends its pointer ahead of 0xA2.
std::vector<Row> rows() {
  // These blocks are static because the row lambdas use them without a capture and run after
  // rows() has returned. Twelve words at three words to a descriptor give the count of 4 passed to
  // command 11.
  static const Words kBuffers = sequence(0xB00, 12);  // four descriptors of 12 bytes
  static const Words kInfo = sequence(0x281, 15);
  static const Words kRequest = sequence(0x2A0, 15);
  // Only the first word, 0x291, appears in the record of command 29; the second is there to show
  // that nothing more is read into it.
  static const uint32_t kSource[2] = {0x291, 0x292};
  static const uint32_t kValue[2] = {0x71, 0x72};
  return {
      {"do_ioctl_kgd_driver_enter",
       1,
       [] { return Words{tid(), 0xD1, 0, 0, 0, 0, 0, 0}; },
       {{8, 0x11}, {12, 0x12}, {16, 0x13}, {20, 0x14}, {24, 0x15}},
       [] { return do_ioctl_kgd_driver_enter(0xD1, out.words); },
       [] {
         // The device answers five words at offsets 8 to 24, that is words 2 to 6 of the record.
         // The sixth target word must keep kFill, which matches the 20-byte handle the other tests
         // pass.
         EXPECT_EQ(Words(out.words, out.words + 6), (Words{0x11, 0x12, 0x13, 0x14, 0x15, kFill}));
       },
       false,
       kResult},
      {"ioctl_kgd_driver_exit",
       2,
       [] {
         // The wrapper takes no arguments, but the record still carries the calling thread's id.
         return Words{tid(), 0};
       },
       {},
       [] { return ioctl_kgd_driver_exit(); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_device_start",
       3,
       [] {
         return Words{0xD1, 0xA2, 0};
       },
       {},
       [] { return ioctl_kgd_device_start(0xD1, 0xA2); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_device_stop",
       4,
       [] {
         return Words{0xD1, 0};
       },
       {},
       [] { return ioctl_kgd_device_stop(0xD1); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_device_idle",
       5,
       [] {
         return Words{0xD1, 0xA2, 0};
       },
       {},
       [] { return ioctl_kgd_device_idle(0xD1, 0xA2); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_device_getproperty",
       6,
       [] {
         // The record has a fixed length whatever the size passed: two arguments, a value area of
         // 120 words (480 bytes) in words 2 to 121, the byte size in word 122 and a last word, 124
         // in all.
         return with(zeros(124), {{0, 0xD1}, {1, 0xA2}, {122, 8}});
       },
       {{8, 0x61}, {12, 0x62}, {16, 0x63}},
       [] { return ioctl_kgd_device_getproperty(0xD1, 0xA2, out.words, 8); },
       [] {
         // The device writes three words but the caller asked for 8 bytes, so only two may be
         // copied. The third stays kFill, which proves that the size passed limits the copy and
         // not the amount the device wrote.
         EXPECT_EQ(Words(out.words, out.words + 3), (Words{0x61, 0x62, kFill}));
       },
       false,
       kResult},
      {"ioctl_kgd_device_setproperty",
       7,
       [] {
         // The 8 bytes of kValue go into words 2 and 3, and the rest of the value area must be
         // zero rather than leftover memory.
         return with(zeros(124), {{0, 0xD1}, {1, 0xA2}, {2, 0x71}, {3, 0x72}, {122, 8}});
       },
       {},
       [] { return ioctl_kgd_device_setproperty(0xD1, 0xA2, kValue, 8); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_device_regread",
       8,
       [] {
         return Words{0xD1, 0xA2, 0, 0};
       },
       {{8, 0x81}},
       [] { return ioctl_kgd_device_regread(0xD1, 0xA2, &out.word); },
       [] { EXPECT_EQ(out.word, 0x81u); },
       false,
       kResult},
      {"ioctl_kgd_device_regwrite",
       9,
       [] {
         return Words{0xD1, 0xA2, 0xA3, 0};
       },
       {},
       [] { return ioctl_kgd_device_regwrite(0xD1, 0xA2, 0xA3); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_device_waitirq",
       10,
       [] {
         // The fourth argument, 0xA4, comes ahead of the output slot, so the count comes back in
         // word 3, at offset 12, although its pointer is the third parameter.
         return Words{0xD1, 0xA2, 0xA4, 0, 0};
       },
       {{12, 0x101}},
       [] { return ioctl_kgd_device_waitirq(0xD1, 0xA2, &out.word, 0xA4); },
       [] { EXPECT_EQ(out.word, 0x101u); },
       false,
       kResult},
      {"ioctl_kgd_cmdstream_issueibcmds",
       11,
       [] {
         // Words 2 to 31 have room for ten descriptors of three words. The four used here end at
         // word 13, and the unused ones must be sent as zeros.
         Words w = zeros(37);
         w[0] = 0xD1;
         w[1] = 0xA2;
         for (size_t i = 0; i < 12; ++i) w[2 + i] = 0xB00 + static_cast<uint32_t>(i);
         // The number of descriptors, not of words or bytes.
         w[32] = 4;
         // Word 33, between the count and this one, is the timestamp slot: it is sent as 0 and
         // answered at offset 132, which is 33 times 4.
         w[34] = 0xA6;
         return w;
       },
       {{132, 0x111}},
       [] {
         return ioctl_kgd_cmdstream_issueibcmds(0xD1, 0xA2, kBuffers.data(), 4, &out.word, 0xA6);
       },
       [] { EXPECT_EQ(out.word, 0x111u); },
       false,
       kResult},
      {"ioctl_kgd_cmdstream_readtimestamp",
       12,
       [] {
         // There is no output pointer here. The word answered at offset 12 becomes the return
         // value.
         return Words{0xD1, 0xA2, 0xA3, 0, 0};
       },
       {{12, 0x121}},
       [] { return (int32_t)ioctl_kgd_cmdstream_readtimestamp(0xD1, 0xA2, 0xA3); },
       [] {},
       true,
       0x121},
      {"ioctl_kgd_cmdstream_freememontimestamp",
       13,
       [] { return Words{0xD1, 0xA2, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xA4, 0xA5, 0}; },
       {},
       [] { return ioctl_kgd_cmdstream_freememontimestamp(0xD1, 0xA2, &kMemory, 0xA4, 0xA5); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_cmdstream_waittimestampevent",
       14,
       [] {
         return Words{0xD1, 0xA2, 0xA3, 0xA4, 0};
       },
       {},
       [] { return ioctl_kgd_cmdstream_waittimestampevent(0xD1, 0xA2, 0xA3, 0xA4); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_cmdstream_writewindow",
       15,
       [] {
         return Words{0xD1, 0xA2, 0xA3, 0xA4, 0};
       },
       {},
       [] { return ioctl_kgd_cmdstream_writewindow(0xD1, 0xA2, 0xA3, 0xA4); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_context_create",
       16,
       [] {
         // Unlike command 10, the output slot keeps its place in the parameter order: word 2 goes
         // out as 0 and is answered at offset 8, with 0xA4 after it.
         return Words{0xD1, 0xA2, 0, 0xA4, 0};
       },
       {{8, 0x161}},
       [] { return ioctl_kgd_context_create(0xD1, 0xA2, &out.word, 0xA4); },
       [] { EXPECT_EQ(out.word, 0x161u); },
       false,
       kResult},
      {"ioctl_kgd_context_destroy",
       17,
       [] {
         return Words{0xD1, 0xA2, 0};
       },
       {},
       [] { return ioctl_kgd_context_destroy(0xD1, 0xA2); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_sharedmem_alloc",
       18,
       [] { return Words{0xD1, 0xA2, 0xA3, 0, 0, 0, 0, 0, 0}; },
       {{12, 0x181}, {16, 0x182}, {20, 0x183}, {24, 0x184}, {28, 0x185}},
       [] { return ioctl_kgd_sharedmem_alloc(0xD1, 0xA2, 0xA3, &out.memory); },
       [] {
         // The descriptor comes back inline, in words 3 to 7 of the record (offsets 12 to 28).
         EXPECT_EQ(Words(out.memory.words, out.memory.words + 5),
                   (Words{0x181, 0x182, 0x183, 0x184, 0x185}));
       },
       false,
       kResult},
      {"ioctl_kgd_sharedmem_free",
       19,
       [] { return Words{0xD1, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0}; },
       {},
       [] { return ioctl_kgd_sharedmem_free(0xD1, &kMemory); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_sharedmem_read",
       20,
       [] { return Words{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, A(out.pixels), 0xA3, 0xA4, 0}; },
       {},
       [] { return ioctl_kgd_sharedmem_read(&kMemory, out.pixels, 0xA3, 0xA4); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_sharedmem_write",
       21,
       [] { return Words{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, A(out.pixels), 0xA2, 0xA4, 0}; },
       {},
       [] { return ioctl_kgd_sharedmem_write(&kMemory, 0xA2, out.pixels, 0xA4); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_sharedmem_set",
       22,
       [] { return Words{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xA3, 0xA2, 0xA4, 0}; },
       {},
       [] { return ioctl_kgd_sharedmem_set(&kMemory, 0xA2, 0xA3, 0xA4); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_sharedmem_querystats",
       23,
       [] { return zeros(54); },
       {{0, 0x231}, {208, 0x232}},
       [] { return ioctl_kgd_sharedmem_querystats(out.words); },
       [] {
         // The statistics start at word 0 of the record, since the wrapper has no input to send.
         EXPECT_EQ(out.words[0], 0x231u);
         // The device did not write this word, yet it loses its kFill: the whole block is copied,
         // including the zeros that were sent.
         EXPECT_EQ(out.words[1], 0u);
         // Offset 208 is word 52, the last of the 53 words copied.
         EXPECT_EQ(out.words[52], 0x232u);
         // Word 53 of the record is outside the statistics and must not reach the caller.
         EXPECT_EQ(out.words[53], kFill);
       },
       false,
       kResult},
      {"ioctl_kgd_notify_graphics_task",
       25,
       [] { return Words{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0}; },
       {},
       [] { return ioctl_kgd_notify_graphics_task(0xA1, 0xA2, 0xA3, 0xA4, 0xA5); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_set_timestamp",
       26,
       [] {
         return Words{0xD1, 0xA2, 0xA3, 0};
       },
       {},
       [] { return ioctl_kgd_set_timestamp(0xD1, 0xA2, 0xA3); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_egl_set_image_data",
       28,
       [] {
         // The one record here with its block at the end: four leading words, then the 15 words of
         // kInfo, 19 in all.
         Words w{0, 0x5F, 0xA3, 0};
         w.insert(w.end(), kInfo.begin(), kInfo.end());
         return w;
       },
       {},
       [] { return ioctl_kgd_egl_set_image_data(0x5F, kInfo.data(), 0xA3); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_egl_alloc_buffers",
       29,
       [] {
         // The first word is the value kSource points at, not the address of kSource.
         Words w{0x291, 0x29A};
         // Pads words 2 to 16 with zeros, the 15 words in which the device answers.
         w.resize(17, 0);
         w.insert(w.end(), kRequest.begin(), kRequest.end());
         // Word 32 is the slot answered at offset 128, and one more word closes the record at 34.
         w.push_back(0);
         w.push_back(0);
         return w;
       },
       {{8, 0x2B1}, {64, 0x2B2}, {128, 0x2B3}},
       [] {
         return ioctl_kgd_egl_alloc_buffers(kSource, 0x29A, out.words, kRequest.data(), &out.word);
       },
       [] {
         EXPECT_EQ(out.words[0], 0x2B1u);
         // Offset 64 is word 16 of the record, the last of the 15 words that start at word 2, so
         // it lands at index 14.
         EXPECT_EQ(out.words[14], 0x2B2u);
         // The word after the copied block holds kFill; the request that follows in the record
         // must not spill into the output.
         EXPECT_EQ(out.words[15], kFill);
         EXPECT_EQ(out.word, 0x2B3u);
       },
       false,
       kResult},
      {"ioctl_kgd_egl_free_buffers",
       30,
       [] {
         // The surface block itself is not copied into the record. Only its address travels, as in
         // the other commands that take a surface.
         return Words{A(out.surface), 0};
       },
       {},
       [] { return ioctl_kgd_egl_free_buffers(out.surface); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_egl_free_surface",
       31,
       [] {
         return Words{A(out.surface), 0};
       },
       {},
       [] { return ioctl_kgd_egl_free_surface(out.surface); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_egl_init_surface",
       32,
       [] {
         return Words{0, 0xA2, 0};
       },
       {{0, 0x321}},
       [] { return ioctl_kgd_egl_init_surface(&out.word, 0xA2); },
       [] { EXPECT_EQ(out.word, 0x321u); },
       false,
       kResult},
      {"ioctl_kgd_egl_init_display",
       33,
       [] {
         return Words{0, 0};
       },
       {{0, 0x331}},
       [] { return ioctl_kgd_egl_init_display(&out.word); },
       [] { EXPECT_EQ(out.word, 0x331u); },
       false,
       kResult},
      {"ioctl_kgd_egl_deinit_display",
       34,
       [] {
         return Words{0x34D, 0};
       },
       {},
       [] { return ioctl_kgd_egl_deinit_display(0x34D); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_sharedmem_cacheoperation",
       36,
       [] { return Words{0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xA2, 0xA3, 0xA4, 0}; },
       {},
       [] { return ioctl_kgd_sharedmem_cacheoperation(&kMemory, 0xA2, 0xA3, 0xA4); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_get_next_available_buffer_id",
       37,
       [] {
         // Word 1 is answered at offset 4 and returned directly, so the expected value is 0x371
         // and not kResult.
         return Words{A(out.surface), 0, 0};
       },
       {{4, 0x371}},
       [] { return (int32_t)ioctl_kgd_get_next_available_buffer_id(out.surface); },
       [] {},
       true,
       0x371},
      {"ioctl_kgd_set_back_buffer",
       38,
       [] {
         return Words{A(out.surface), 0xA2, 0};
       },
       {},
       [] { return ioctl_kgd_set_back_buffer(out.surface, 0xA2); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_get_back_buffer_info",
       39,
       [] { return Words{A(out.surface), 0, 0, 0, 0, 0, 0}; },
       {{4, 0x39A}, {8, 0x392}, {12, 0x393}, {16, 0x394}, {20, 0x395}},
       [] { return ioctl_kgd_get_back_buffer_info(out.surface, &out.buffer); },
       [] {
         // All five scripted words are nonzero, because a null buffer address would be logged and
         // break the check for an empty log after the loop.
         EXPECT_EQ(Words(out.buffer.words, out.buffer.words + 5),
                   (Words{0x39A, 0x392, 0x393, 0x394, 0x395}));
       },
       false,
       kResult},
      {"ioctl_kgd_get_front_buffer_info",
       40,
       [] { return Words{A(out.surface), 0, 0, 0, 0, 0, 0}; },
       {{4, 0x40A}, {8, 0x402}, {12, 0x403}, {16, 0x404}, {20, 0x405}},
       [] { return ioctl_kgd_get_front_buffer_info(out.surface, &out.buffer); },
       [] {
         EXPECT_EQ(Words(out.buffer.words, out.buffer.words + 5),
                   (Words{0x40A, 0x402, 0x403, 0x404, 0x405}));
       },
       false,
       kResult},
      {"ioctl_kgd_release_buffer_id",
       41,
       [] {
         return Words{A(out.surface), 0xA2, 0xA3, 0};
       },
       {},
       [] { return ioctl_kgd_release_buffer_id(out.surface, 0xA2, 0xA3); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_get_num_free_buffers",
       42,
       [] {
         return Words{A(out.surface), 0, 0};
       },
       {{4, 0x421}},
       [] { return (int32_t)ioctl_kgd_get_num_free_buffers(out.surface); },
       [] {},
       true,
       0x421},
      {"ioctl_kgd_get_swap_state",
       43,
       [] {
         return Words{A(out.surface), 0, 0};
       },
       {{4, 0x431}},
       [] { return ioctl_kgd_get_swap_state(out.surface, &out.word); },
       [] { EXPECT_EQ(out.word, 0x431u); },
       false,
       kResult},
      {"ioctl_kgd_set_swap_state",
       44,
       [] {
         return Words{A(out.surface), 0xA2, 0};
       },
       {},
       [] { return ioctl_kgd_set_swap_state(out.surface, 0xA2); },
       [] {},
       false,
       kResult},
      {"ioctl_kgd_update_buffers",
       45,
       [] {
         return Words{A(out.surface), 0};
       },
       {},
       [] { return ioctl_kgd_update_buffers(out.surface); },
       [] {},
       false,
       kResult},
  };
}

// Runs the rows in table order on one open device. Commands 1 and 2 are among them: entering again
// on an open device sends just one command, and the rows after ioctl_kgd_driver_exit must still be
// sent, so that call does not stop later ones.
TEST_F(KgdTest, EveryCommandSendsItsRecordAndCopiesItsOutputs) {
  open();
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    platform::FakeKgdDevice::Reply reply;
    reply.words = r.reply;
    reply.result = kResult;
    device().script(r.command, reply);
    // Dropping the previous row's call lets the size check below prove that this wrapper made
    // exactly one.
    device().clearCalls();
    out.clear();
    EXPECT_EQ(r.call(), r.expected);
    auto calls = device().calls();
    // Has to stop the test on a mismatch, because calls[0] is indexed next.
    ASSERT_EQ(calls.size(), 1u);
    const Words sent = r.sent();
    EXPECT_EQ(calls[0].command, r.command);
    // Sizes are in bytes, so the 37 words of command 11 make 148. The same length is expected for
    // both directions.
    EXPECT_EQ(calls[0].inSize, sent.size() * 4);
    EXPECT_EQ(calls[0].outSize, sent.size() * 4);
    // Compares the record as it was when sent, so output slots must still hold the zeros written
    // in the row and not the device's answers.
    EXPECT_EQ(calls[0].in, sent);
    EXPECT_EQ(calls[0].thread, platform::kernelThreadId());
    r.outputs();
  }
  // The log level is 3 throughout, so this shows that a successful command logs nothing at that
  // level.
  EXPECT_TRUE(capture.lines().empty());
}

// Leaves out the fixture's open(), so that no descriptor exists when the wrappers run.
TEST_F(KgdTest, NothingIsSentBeforeTheDeviceIsOpen) {
  for (const Row& r : rows()) {
    // Command 1 is the call that opens the device, so it cannot be refused for this reason.
    if (r.command == 1) continue;
    SCOPED_TRACE(r.name);
    out.clear();
    // Wrappers that return a word have no separate error value here and answer 0.
    EXPECT_EQ(r.call(), r.returnsWord ? 0 : -1);
  }
  EXPECT_TRUE(device().calls().empty());
  // The wrappers must not open the device on their own either.
  EXPECT_TRUE(platform::graphicsDeviceCalls().empty());
}

TEST_F(KgdTest, AFailedDeviceCallIsLoggedByNameAndCopiesNothing) {
  open();
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.name);
    platform::FakeKgdDevice::Reply reply;
    // Fails the device call itself, unlike a nonzero result, which an otherwise successful call
    // returns in its record.
    reply.devctlError = 5;
    device().script(r.command, reply);
    capture.clear();
    out.clear();
    EXPECT_EQ(r.call(), r.returnsWord ? 0 : -1);
    // Compares the whole list, so a second line, another level or a slightly different name fails
    // too.
    EXPECT_EQ(capture.lines(),
              (std::vector<qjtest::LogLine>{{0, std::string(r.name) + " error 5"}}));
    EXPECT_EQ(out.word, r.command == 43 ? 0u : kFill);  // 43 clears the state before the call
    // Covers the block outputs, such as those of commands 6 and 23, which must not be overwritten
    // from a record the device never answered.
    EXPECT_EQ(out.words[0], kFill);
  }
}

TEST_F(KgdTest, ABufferRecordLosesItsSecondWordOnFailureAndANullAddressIsLogged) {
  open();
  platform::FakeKgdDevice::Reply fails;
  fails.devctlError = 5;
  device().script(39, fails);
  // Five distinct nonzero values, so that the check below can tell which word was changed.
  KgdBufferRecord record = {{1, 2, 3, 4, 5}};
  EXPECT_EQ(ioctl_kgd_get_back_buffer_info(out.surface, &record), -1);
  // Only word 1 goes from 2 to 0; the other four keep the caller's values even though the call
  // failed.
  EXPECT_EQ(Words(record.words, record.words + 5), (Words{1, 0, 3, 4, 5}));

  device().script(40, {});  // answers a null buffer address
  capture.clear();
  // The null address is reported in the log only, and the call still returns the device's result,
  // 0 here.
  EXPECT_EQ(ioctl_kgd_get_front_buffer_info(out.surface, &record), 0);
  EXPECT_TRUE(logged(0, "ioctl_kgd_get_front_buffer_info error NULL buffer pointer!"));
}

// A call with an argument that the shim refuses, the exact line it logs and the value it returns.
// The expected value is a field because ioctl_kgd_get_num_free_buffers answers 0 where the others
// answer -1.
struct CheckRow {
  const char* text;
  std::function<int32_t()> call;
  int32_t expected;
};

TEST_F(KgdTest, ArgumentChecksLogTheirTextAndMakeNoCall) {
  open();
  // As long as the largest property allowed, 480 bytes, so 481 in the table is the first size
  // refused.
  unsigned char block[480];
  uint32_t word = 0;
  KgdBufferRecord record{};
  const uint32_t source = 1;
  // Other arguments are kept acceptable where a check could hide another: the size rows pass a
  // real block, and the null value rows pass a size of 4. The texts differ in how they print a
  // null pointer (0x00000000, 0x0, 0 or NULL), and each is matched literally.
  const std::vector<CheckRow> checks = {
      {"do_ioctl_kgd_driver_enter invalid hobj=0x00000000",
       [] { return do_ioctl_kgd_driver_enter(1, nullptr); }, -1},
      {"ioctl_kgd_device_getproperty error size=481 > 480",
       [&] { return ioctl_kgd_device_getproperty(1, 2, block, 481); }, -1},
      // Compared unsigned: a negative size is far above the limit, not below it.
      {"ioctl_kgd_device_getproperty error size=-1 > 480",
       [&] { return ioctl_kgd_device_getproperty(1, 2, block, -1); }, -1},
      {"ioctl_kgd_device_getproperty invalid value=0x00000000",
       [] { return ioctl_kgd_device_getproperty(1, 2, nullptr, 4); }, -1},
      {"ioctl_kgd_device_setproperty error size=-2147483648 > 480",
       [&] { return ioctl_kgd_device_setproperty(1, 2, block, INT32_MIN); }, -1},
      {"ioctl_kgd_device_setproperty invalid value=0x00000000",
       [] { return ioctl_kgd_device_setproperty(1, 2, nullptr, 4); }, -1},
      {"ioctl_kgd_device_regread invalid value=0x00000000",
       [] { return ioctl_kgd_device_regread(1, 2, nullptr); }, -1},
      {"ioctl_kgd_device_waitirq invalid count=0x00000000",
       [] { return ioctl_kgd_device_waitirq(1, 2, nullptr, 3); }, -1},
      {"ioctl_kgd_cmdstream_issueibcmds error numibs=11 > 10",
       [&] { return ioctl_kgd_cmdstream_issueibcmds(1, 2, block, 11, &word, 0); }, -1},
      {"ioctl_kgd_cmdstream_issueibcmds error numibs=-1 > 10",
       [&] { return ioctl_kgd_cmdstream_issueibcmds(1, 2, block, -1, &word, 0); }, -1},
      {"ioctl_kgd_cmdstream_issueibcmds invalid timestamp=0x00000000",
       [&] { return ioctl_kgd_cmdstream_issueibcmds(1, 2, block, 1, nullptr, 0); }, -1},
      {"ioctl_kgd_cmdstream_freememontimestamp invalid memdesc=0x00000000",
       [] { return ioctl_kgd_cmdstream_freememontimestamp(1, 2, nullptr, 3, 4); }, -1},
      {"ioctl_kgd_context_create invalid context_id=0x00000000",
       [] { return ioctl_kgd_context_create(1, 2, nullptr, 3); }, -1},
      {"ioctl_kgd_sharedmem_alloc invalid memdesc=0x00000000",
       [] { return ioctl_kgd_sharedmem_alloc(1, 2, 3, nullptr); }, -1},
      {"ioctl_kgd_sharedmem_free invalid memdesc=0x00000000",
       [] { return ioctl_kgd_sharedmem_free(1, nullptr); }, -1},
      {"ioctl_kgd_sharedmem_read invalid memdesc=0x00000000",
       [&] { return ioctl_kgd_sharedmem_read(nullptr, block, 0, 4); }, -1},
      {"ioctl_kgd_sharedmem_read invalid dst=0x00000000",
       [] { return ioctl_kgd_sharedmem_read(&kMemory, nullptr, 0, 4); }, -1},
      {"ioctl_kgd_sharedmem_write invalid memdesc=0x00000000",
       [&] { return ioctl_kgd_sharedmem_write(nullptr, 0, block, 4); }, -1},
      {"ioctl_kgd_sharedmem_write invalid src=0x00000000",
       [] { return ioctl_kgd_sharedmem_write(&kMemory, 0, nullptr, 4); }, -1},
      {"ioctl_kgd_sharedmem_set invalid memdesc=0x00000000",
       [] { return ioctl_kgd_sharedmem_set(nullptr, 0, 1, 4); }, -1},
      {"ioctl_kgd_sharedmem_querystats invalid stats=0x00000000",
       [] { return ioctl_kgd_sharedmem_querystats(nullptr); }, -1},
      {"ioctl_kgd_egl_set_image_data error surf=0",
       [&] { return ioctl_kgd_egl_set_image_data(0, block, 1); }, -1},
      {"ioctl_kgd_egl_set_image_data error info=0",
       [] { return ioctl_kgd_egl_set_image_data(1, nullptr, 1); }, -1},
      {"ioctl_kgd_egl_alloc_buffers error ppSurfaceInfo=0",
       [&] { return ioctl_kgd_egl_alloc_buffers(nullptr, 1, block, block, &word); }, -1},
      {"ioctl_kgd_egl_alloc_buffers error pSurfacePtr=0",
       [&] { return ioctl_kgd_egl_alloc_buffers(&source, 0, block, block, &word); }, -1},
      {"ioctl_kgd_egl_alloc_buffers error pInfoSize is NULL",
       [&] { return ioctl_kgd_egl_alloc_buffers(&source, 1, block, block, nullptr); }, -1},
      {"ioctl_kgd_egl_free_buffers error pSurfaceInfo=0x0",
       [] { return ioctl_kgd_egl_free_buffers(nullptr); }, -1},
      {"ioctl_kgd_egl_free_surface error pSurfaceInfo=0",
       [] { return ioctl_kgd_egl_free_surface(nullptr); }, -1},
      {"ioctl_kgd_egl_init_surface error pSurfaceInfo=0",
       [] { return ioctl_kgd_egl_init_surface(nullptr, 1); }, -1},
      {"ioctl_kgd_egl_deinit_display error display=0",
       [] { return ioctl_kgd_egl_deinit_display(0); }, -1},
      {"ioctl_kgd_sharedmem_cacheoperation invalid memdesc=0x00000000",
       [] { return ioctl_kgd_sharedmem_cacheoperation(nullptr, 1, 2, 3); }, -1},
      {"ioctl_kgd_set_back_buffer invalid pSurfaceInfo=0x00000000",
       [] { return ioctl_kgd_set_back_buffer(nullptr, 1); }, -1},
      {"ioctl_kgd_get_back_buffer_info invalid pSurfaceInfo=0x00000000",
       [&] { return ioctl_kgd_get_back_buffer_info(nullptr, &record); }, -1},
      {"ioctl_kgd_get_front_buffer_info invalid pSurfaceInfo=0x00000000",
       [&] { return ioctl_kgd_get_front_buffer_info(nullptr, &record); }, -1},
      {"ioctl_kgd_release_buffer_id invalid pSurfaceInfo=0x00000000",
       [] { return ioctl_kgd_release_buffer_id(nullptr, 1, 2); }, -1},
      {"ioctl_kgd_get_num_free_buffers invalid pSurfaceInfo=0x00000000",
       [] { return (int32_t)ioctl_kgd_get_num_free_buffers(nullptr); }, 0},
      {"ioctl_kgd_get_swap_state invalid pSurfaceInfo=0x00000000",
       [&] { return ioctl_kgd_get_swap_state(nullptr, &word); }, -1},
      {"ioctl_kgd_get_swap_state invalid pSwapState=NULL",
       [&] { return ioctl_kgd_get_swap_state(block, nullptr); }, -1},
      {"ioctl_kgd_set_swap_state invalid pSurfaceInfo=0x00000000",
       [] { return ioctl_kgd_set_swap_state(nullptr, 1); }, -1},
      {"ioctl_kgd_update_buffers invalid pSurfaceInfo=0x00000000",
       [] { return ioctl_kgd_update_buffers(nullptr); }, -1},
  };
  for (const CheckRow& c : checks) {
    SCOPED_TRACE(c.text);
    capture.clear();
    EXPECT_EQ(c.call(), c.expected);
    // Exactly one line at level 0, so a wrapper that went on to a second check after the first
    // refusal would fail.
    EXPECT_EQ(capture.lines(), (std::vector<qjtest::LogLine>{{0, c.text}}));
  }
  // The fixture's open() cleared its own call, so the list is empty only if none of the rows
  // reached the device.
  EXPECT_TRUE(device().calls().empty());
}

TEST_F(KgdTest, ElevenBuffersAreRefusedAndTenAreSent) {
  open();
  // Ten descriptors of three words, the largest number that is accepted.
  Words buffers = sequence(1, 30);
  uint32_t timestamp = 0;
  EXPECT_EQ(ioctl_kgd_cmdstream_issueibcmds(1, 2, buffers.data(), 10, &timestamp, 0), 0);
  auto calls = device().calls();
  ASSERT_EQ(calls.size(), 1u);
  // The 30 words fill the descriptor area exactly, words 2 to 31, without running into the count
  // in word 32.
  EXPECT_EQ(Words(calls[0].in.begin() + 2, calls[0].in.begin() + 32), buffers);
  EXPECT_EQ(calls[0].in[32], 10u);
}

TEST_F(KgdTest, NotSupportedAnswersMinusSixWithoutACall) {
  open();
  // Distinct from the -1 of refused and failed calls, and returned even though the device is open.
  EXPECT_EQ(ioctl_kgd_not_supported(), -6);
  EXPECT_TRUE(device().calls().empty());
}

TEST_F(KgdTest, TheDeviceIsOpenedReadWriteWithoutCreate) {
  open();
  auto calls = platform::graphicsDeviceCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].kind, platform::GraphicsDeviceCall::kOpen);
  EXPECT_EQ(calls[0].path, "/dev/graphics/driver");
  // Compares the complete flags, so an additional one would fail as well.
  EXPECT_EQ(calls[0].flags, platform::kDevOpenReadWrite);
  // With the create flag, opening a missing node would leave a plain file at that path instead of
  // reporting an error.
  EXPECT_EQ(calls[0].flags & platform::kDevOpenCreate, 0);
}

TEST_F(KgdTest, AMissingDeviceIsNotCreatedAndTheOpenIsRetried) {
  // Must come before the first driver call, since a device that is already open would not be
  // opened again.
  root.removeGraphicsNode();
  unsigned char handle[20];
  // The open error is returned as it is, unlike the -1 of a failed command.
  EXPECT_EQ(do_ioctl_kgd_driver_enter(1, handle), -2);
  EXPECT_TRUE(logged(0, "ioctl_driver_open file error -2"));
  // Looks at the file system itself to show that the failed open left no node behind.
  EXPECT_NE(access(root.graphicsNode().c_str(), F_OK), 0);
  // The failed open leaves the shim closed, so the next wrapper is refused and nothing is sent.
  EXPECT_EQ(ioctl_kgd_device_start(1, 2), -1);
  EXPECT_TRUE(device().calls().empty());

  root.makeGraphicsNode();
  // The earlier failure is not remembered: once the node exists, the same call opens it.
  EXPECT_EQ(do_ioctl_kgd_driver_enter(1, handle), 0);
  EXPECT_EQ(ioctl_kgd_device_start(1, 2), 0);
  // The second enter and the start that followed it; the failed attempts added nothing.
  EXPECT_EQ(device().calls().size(), 2u);
}

TEST_F(KgdTest, WithoutAFakeDeviceEveryCallFailsAsOnAPlainFile) {
  open();
  // Removed only after open(), so the descriptor stays valid and the failure comes from the
  // device-control call and not from a closed device.
  platform::setGraphicsDeviceControlHandler(nullptr, nullptr);
  capture.clear();
  EXPECT_EQ(ioctl_kgd_device_stop(1), -1);
  // A plain file answers a device-control call with ENOTTY, and the log shows that error after its
  // conversion by deviceError.
  EXPECT_TRUE(
      logged(0, "ioctl_kgd_device_stop error " + std::to_string(platform::deviceError(ENOTTY))));
}

}  // namespace
