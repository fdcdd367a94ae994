// Address words: a 32-bit word of a kernel graphics command record, or of a record that travels
// in one, that carries an address of this process.
//
// On the 32-bit device the word is the address itself. On a 64-bit host an address does not fit,
// so the word is a token from one process-wide table: the same address always gets the same
// token, token 0 is the null address, and the table never forgets (records are copied freely, so
// no owner could say when a token dies). The command shim and every fake that reads such a word
// (the kernel device, the vendor's user library) convert through these two functions only.
//
// Thread-safe: the host table is guarded by one internal mutex.
#pragma once

#include <cstdint>

namespace platform {

uint32_t addressWord(const void* address);
// The address of a word from addressWord; null for 0 or a word the table never handed out.
void* addressFromWord(uint32_t word);

}  // namespace platform
