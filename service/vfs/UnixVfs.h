// Routines of the device file-system adapter that tests and the wal-index unit reach directly.
#pragma once

#include <cstdint>

#include "service/vfs/UnixFile.h"

// "/media/mmc" for a path that begins with "/media/mmc/", "/media/usd" for "/media/usd/", else
// null. Only the 11-byte prefix is compared; unixOpen refuses ".." components on its own.
const char* unixMediaRoot(const char* path);

// h = (h << 3) ^ h ^ lower(c) over the path's bytes, ASCII letters folded to lower case.
uint32_t unixPathHash(const char* path);

// Opens a device path on its media partition with a mount test before and after: -1 when the path
// is not on media, the partition is not mounted, the open fails, or the partition was unmounted
// or remounted meanwhile (the descriptor is then closed; a file the open created is left, as its
// path may name another volume's file by then).
int openOnMountedMedia(const char* path, int flags, mode_t mode);

// Gives `destination` a fresh copy of the key of `source` with base offset 0 (its own key, if
// any, is wiped and freed first). Without a key in `source`, or when the copy cannot be made,
// `destination` becomes a plain file.
void unixCopyFileKey(const UnixFile* source, UnixFile* destination);

// Number of wal-index nodes alive in the process.
int unixLiveShmNodes();
