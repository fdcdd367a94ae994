// The 64-bit service-kind identities that bridges announce in CREATE.
//
// A bridge tells the virtual machine which service it is with one of these constants (sent low
// 32-bit word first); the virtual machine's side checks it before it accepts the bridge. The
// values are part of the bridge protocol and are listed in docs/bridge-protocol.md.
#pragma once

#include <cstdint>

// The database service: the ASCII bytes "SQLiteV1" read as one big-endian number.
constexpr uint64_t kSqlServiceKind = 0x53514C6974655631ull;
