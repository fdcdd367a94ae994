// The virtual machine's side of one bridge part, as another process: attaches the native
// process's segment by its key, marks it for removal, checks that both semaphores exist under
// their host names, then echoes every byte it reads from ring A back into ring B, xor 0xA5,
// checking that the bytes arrive in the sender's pattern.
//
//   bridgedata_vmside <native pid> <bridge id> <part offset> <part size> <bytes>
//
// Exit status: 0 done, 2 usage, 3 segment, 4 semaphores, 5 Fifo, 6 wrong byte, 7 time-out.

#include <fcntl.h>
#include <semaphore.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bridge/include/Fifo.h"
#include "tests/bridge/EchoPattern.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  int pid = std::atoi(argv[1]);
  int bridgeId = std::atoi(argv[2]);
  size_t offset = std::strtoul(argv[3], nullptr, 0);
  uint32_t partSize = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));
  size_t total = std::strtoul(argv[5], nullptr, 0);

  key_t key = static_cast<key_t>(0x4D000000 | (pid & 0x00FFFFFF));
  int id = shmget(key, 0, 0600);
  if (id < 0) return 3;
  void* segment = shmat(id, nullptr, 0);
  if (segment == reinterpret_cast<void*>(-1)) return 3;
  shmctl(id, IPC_RMID, nullptr);

  for (const char* suffix : {"O2I", "I2O"}) {
    char name[96];
    std::snprintf(name, sizeof name, "/sys.sem.Fifo.%x.%d.%s", static_cast<unsigned>(bridgeId), pid,
                  suffix);
    sem_t* s = sem_open(name, 0);
    if (s == SEM_FAILED) return 4;
    sem_close(s);
  }

  // Never destroyed: the native side owns the semaphores and unlinks them.
  Fifo* fifo = new Fifo(false, bridgeId, pid, static_cast<uint8_t*>(segment) + offset, partSize);
  if (!fifo->isInitialized()) return 5;

  std::vector<uint8_t> pending;  // read from ring A, not yet written to ring B
  size_t received = 0, echoed = 0;
  std::vector<uint8_t> chunk(4096);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (echoed < total) {
    if (std::chrono::steady_clock::now() > deadline) return 7;
    size_t moved = 0;
    if (received < total && pending.size() < 65536) {
      if (fifo->read(chunk.data(), 0, chunk.size(), &moved) != Fifo::kOk) return 5;
      for (size_t i = 0; i < moved; ++i) {
        if (chunk[i] != echoPatternByte(received + i)) return 6;
        pending.push_back(static_cast<uint8_t>(chunk[i] ^ 0xA5));
      }
      received += moved;
    }
    size_t written = 0;
    if (!pending.empty()) {
      if (fifo->write(pending.data(), 0, pending.size(), &written) != Fifo::kOk) return 5;
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(written));
      echoed += written;
    }
    if (moved == 0 && written == 0) usleep(100);
  }
  shmdt(segment);
  _exit(0);  // skips the Fifo's destructor, which would unlink the native side's semaphores
}
