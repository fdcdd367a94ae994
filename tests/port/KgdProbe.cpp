// kgdprobe: runs one kernel command wrapper over the fake kernel device and prints what crossed.
//
//   kgdprobe NAME [WORD...] [--in WORD...] [--reply OFFSET=WORD]... [--result WORD]
//            [--devctl-error N] [--trace WORD] [--closed]
//
// NAME is a wrapper without its "ioctl_kgd_" prefix (device_start, cmdstream_issueibcmds, ...).
// WORDs are its word arguments in order (hex with 0x, else decimal); a pointer argument is an
// input block filled from the --in words or, for outputs, a zeroed block of 512 bytes; surface
// arguments point at a 16-byte block whose address word is printed. --reply scripts a word the
// device writes at a byte offset of the record; --closed skips opening the device first.
//
// Prints "sent command C size S" and the record as sent (hex words, eight per line), "result R",
// "out N: WORD..." for each output block (its first words), and "log L TEXT" for every line the
// shim logged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/AddressWord.h"
#include "platform/DebugLog.h"
#include "platform/FakeKgdDevice.h"
#include "port/Kgd.h"
#include "tests/support/DeviceRoot.h"
#include "util/Log.h"

namespace {

std::vector<std::string> g_log;
void sink(void*, uint32_t level, const char* text) {
  g_log.push_back(std::to_string(level) + " " + text);
}

uint32_t parse(const char* s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 0)); }

struct Probe {
  std::vector<uint32_t> w;   // word arguments
  std::vector<uint32_t> in;  // the input block
  uint32_t outs[4][128] = {};
  unsigned char surface[16] = {};
  int outCount = 0;
  uint32_t word(size_t i) const { return i < w.size() ? w[i] : 0; }
  uint32_t* out() { return outs[outCount++]; }
  const void* input() {
    in.resize(128, 0);
    return in.data();
  }
};

using Runner = std::function<int32_t(Probe&)>;

const std::map<std::string, Runner>& runners() {
  static const std::map<std::string, Runner> table = {
      {"driver_enter", [](Probe& p) { return do_ioctl_kgd_driver_enter(p.word(0), p.out()); }},
      {"driver_exit", [](Probe&) { return ioctl_kgd_driver_exit(); }},
      {"device_start", [](Probe& p) { return ioctl_kgd_device_start(p.word(0), p.word(1)); }},
      {"device_stop", [](Probe& p) { return ioctl_kgd_device_stop(p.word(0)); }},
      {"device_idle", [](Probe& p) { return ioctl_kgd_device_idle(p.word(0), p.word(1)); }},
      {"device_getproperty",
       [](Probe& p) {
         return ioctl_kgd_device_getproperty(p.word(0), p.word(1), p.out(),
                                             static_cast<int32_t>(p.word(2)));
       }},
      {"device_setproperty",
       [](Probe& p) {
         return ioctl_kgd_device_setproperty(p.word(0), p.word(1), p.input(),
                                             static_cast<int32_t>(p.word(2)));
       }},
      {"device_regread",
       [](Probe& p) { return ioctl_kgd_device_regread(p.word(0), p.word(1), p.out()); }},
      {"device_regwrite",
       [](Probe& p) { return ioctl_kgd_device_regwrite(p.word(0), p.word(1), p.word(2)); }},
      {"device_waitirq",
       [](Probe& p) { return ioctl_kgd_device_waitirq(p.word(0), p.word(1), p.out(), p.word(2)); }},
      {"cmdstream_issueibcmds",
       [](Probe& p) {
         return ioctl_kgd_cmdstream_issueibcmds(
             p.word(0), p.word(1), p.input(), static_cast<int32_t>(p.word(2)), p.out(), p.word(3));
       }},
      {"cmdstream_readtimestamp",
       [](Probe& p) {
         return static_cast<int32_t>(
             ioctl_kgd_cmdstream_readtimestamp(p.word(0), p.word(1), p.word(2)));
       }},
      {"context_create",
       [](Probe& p) { return ioctl_kgd_context_create(p.word(0), p.word(1), p.out(), p.word(2)); }},
      {"context_destroy", [](Probe& p) { return ioctl_kgd_context_destroy(p.word(0), p.word(1)); }},
      {"sharedmem_alloc",
       [](Probe& p) {
         return ioctl_kgd_sharedmem_alloc(p.word(0), p.word(1), p.word(2),
                                          reinterpret_cast<KgdMemoryDescriptor*>(p.out()));
       }},
      {"sharedmem_free",
       [](Probe& p) {
         return ioctl_kgd_sharedmem_free(p.word(0),
                                         static_cast<const KgdMemoryDescriptor*>(p.input()));
       }},
      {"egl_set_image_data",
       [](Probe& p) { return ioctl_kgd_egl_set_image_data(p.word(0), p.input(), p.word(1)); }},
      {"egl_init_display", [](Probe& p) { return ioctl_kgd_egl_init_display(p.out()); }},
      {"egl_deinit_display", [](Probe& p) { return ioctl_kgd_egl_deinit_display(p.word(0)); }},
      {"get_next_available_buffer_id",
       [](Probe& p) {
         return static_cast<int32_t>(ioctl_kgd_get_next_available_buffer_id(p.surface));
       }},
      {"get_back_buffer_info",
       [](Probe& p) {
         return ioctl_kgd_get_back_buffer_info(p.surface,
                                               reinterpret_cast<KgdBufferRecord*>(p.out()));
       }},
      {"get_swap_state", [](Probe& p) { return ioctl_kgd_get_swap_state(p.surface, p.out()); }},
      {"update_buffers", [](Probe& p) { return ioctl_kgd_update_buffers(p.surface); }},
      {"not_supported", [](Probe&) { return ioctl_kgd_not_supported(); }},
  };
  return table;
}

int usage() {
  std::fprintf(stderr,
               "usage: kgdprobe NAME [WORD...] [--in WORD...] [--reply OFFSET=WORD]... "
               "[--result WORD] [--devctl-error N] [--trace WORD] [--closed]\nnames:");
  for (const auto& r : runners()) std::fprintf(stderr, " %s", r.first.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  auto runner = runners().find(argv[1]);
  if (runner == runners().end()) return usage();
  Probe probe;
  platform::FakeKgdDevice::Reply reply;
  bool closed = false;
  bool inWords = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--in") {
      inWords = true;
    } else if (a == "--reply" && i + 1 < argc) {
      std::string r = argv[++i];
      size_t eq = r.find('=');
      if (eq == std::string::npos) return usage();
      reply.words.emplace_back(parse(r.substr(0, eq).c_str()), parse(r.c_str() + eq + 1));
    } else if (a == "--result" && i + 1 < argc) {
      reply.result = parse(argv[++i]);
    } else if (a == "--devctl-error" && i + 1 < argc) {
      reply.devctlError = static_cast<int>(parse(argv[++i]));
    } else if (a == "--trace" && i + 1 < argc) {
      reply.traceWord = parse(argv[++i]);
    } else if (a == "--closed") {
      closed = true;
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      (inWords ? probe.in : probe.w).push_back(parse(a.c_str()));
    }
  }

  qjtest::DeviceRoot root;
  platform::FakeKgdDevice device;
  setLogLevel(3);
  kgdSetTraceSink([](uint32_t word) { std::printf("trace word 0x%08x\n", word); });
  if (!closed) {
    unsigned char handle[20];
    if (do_ioctl_kgd_driver_enter(0, handle) != 0) {
      std::fprintf(stderr, "kgdprobe: the fake device did not open\n");
      return 1;
    }
    device.clearCalls();
  }
  std::printf("surface word 0x%08x\n", platform::addressWord(probe.surface));
  // Script every command the same way: the probe runs one wrapper.
  for (int command = 1; command <= 45; ++command) device.script(command, reply);
  platform::setDebugLogSink(&sink, nullptr);
  int32_t result = runner->second(probe);
  platform::setDebugLogSink(nullptr, nullptr);

  for (const auto& call : device.calls()) {
    std::printf("sent command %d size %zu\n", call.command, call.inSize);
    for (size_t i = 0; i < call.in.size(); ++i)
      std::printf("%s%08x%s", i % 8 == 0 ? "  " : " ", call.in[i],
                  i % 8 == 7 || i + 1 == call.in.size() ? "\n" : "");
  }
  std::printf("result %d\n", result);
  for (int o = 0; o < probe.outCount; ++o) {
    std::printf("out %d:", o);
    for (int i = 0; i < 8; ++i) std::printf(" %08x", probe.outs[o][i]);
    std::printf("\n");
  }
  for (const std::string& line : g_log) std::printf("log %s\n", line.c_str());
  return 0;
}
