// jvmstub: plays the virtual machine for one bridge, driven by commands on standard input.
//
//   jvmstub [--kind HEX] [--ack N] [--timeout MS]
//
// Listens on $DEVICE_ROOT/services/jvm, accepts one bridge, checks its service kind (--kind,
// default: the database service; 0 accepts any), answers CREATE_ACK (--ack 1 by default), then
// runs one command per line:
//
//   loglevel N               set the native log level
//   request TYPE HEX|@SIZE   synchronous request; prints the reply's payload length and bytes
//   async TYPE HEX|@SIZE     asynchronous datagram
//   receive                  prints the next datagram from the native side
//   close                    sends close and waits for the native side to hang up
//
// @SIZE sends SIZE bytes of a counting pattern (a payload above 24 bytes goes through ring B).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "vmstub/VmBridge.h"

namespace {

std::vector<uint8_t> parsePayload(const std::string& text) {
  std::vector<uint8_t> bytes;
  if (!text.empty() && text[0] == '@') {
    size_t n = std::strtoul(text.c_str() + 1, nullptr, 10);
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 1));
    return bytes;
  }
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

void print(const vmstub::Message& m) {
  std::printf("flags 0x%02x type %u id %d length %zu:", m.header.flags(), m.type(), m.id(),
              m.payload.size());
  for (size_t i = 0; i < m.payload.size() && i < 32; ++i) std::printf(" %02x", m.payload[i]);
  std::printf(m.payload.size() > 32 ? " ...\n" : "\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t kind = vmstub::kSqlServiceKind;
  int ack = 1;
  int timeoutMs = 30000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--kind")
      kind = std::strtoull(argv[i + 1], nullptr, 16);
    else if (option == "--ack")
      ack = std::atoi(argv[i + 1]);
    else if (option == "--timeout")
      timeoutMs = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  vmstub::Listener listener;
  if (!listener.listen()) {
    std::perror("jvmstub: listen");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  std::unique_ptr<vmstub::VmBridge> bridge = listener.accept(timeoutMs);
  if (!bridge) {
    std::fprintf(stderr, "jvmstub: no bridge connected\n");
    return 1;
  }
  bool accepted;
  if (ack == 1) {
    accepted = bridge->handshake(kind, timeoutMs);
  } else {
    // Answer with something other than 1: the native side must take it as a rejection.
    if (bridge->readCreate(timeoutMs) && bridge->attachSegment()) bridge->sendCreateAck(ack);
    accepted = false;
  }
  const vmstub::CreateInfo& info = bridge->createInfo();
  std::printf("bridge %d of pid %d kind %016llx segment %d part %d at %d: %s\n", info.bridgeId,
              info.nativePid, static_cast<unsigned long long>(info.serviceKind), info.segmentSize,
              info.partSize, info.partOffset, accepted ? "accepted" : bridge->error().c_str());
  std::fflush(stdout);
  if (!accepted) return ack == 1 ? 1 : 0;  // a rejection asked for is a success

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, payload;
    unsigned type = 0;
    words >> command;
    bool ok = true;
    vmstub::Message m;
    if (command == "loglevel") {
      int level = 0;
      words >> level;
      ok = bridge->sendSetLogLevel(level);
    } else if (command == "request") {
      words >> type >> payload;
      ok = bridge->call(static_cast<uint16_t>(type), parsePayload(payload), &m, timeoutMs);
      if (ok) print(m);
    } else if (command == "async") {
      words >> type >> payload;
      ok = bridge->sendAsync(static_cast<uint16_t>(type), parsePayload(payload));
    } else if (command == "receive") {
      ok = bridge->receive(&m, timeoutMs);
      if (ok) print(m);
    } else if (command == "close") {
      ok = bridge->sendClose();
      while (ok && bridge->receive(&m, timeoutMs)) print(m);
      std::printf(bridge->peerClosed() ? "closed\n" : "no hang-up\n");
      return bridge->peerClosed() ? 0 : 1;
    } else if (!command.empty()) {
      std::fprintf(stderr, "unknown command %s\n", command.c_str());
      continue;
    }
    if (!ok) {
      std::fprintf(stderr, "jvmstub: %s: %s\n", command.c_str(), bridge->error().c_str());
      return 1;
    }
  }
  return 0;
}
