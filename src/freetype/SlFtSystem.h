// FreeType's system port: its memory goes through the library's current allocator, and the
// engine's FreeType library is made over that memory.
//
// The memory record belongs to the library made over it and is freed with it. One thread at a
// time, as FreeType objects are used by the engine's caller only.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYSTEM_H

#include "src/base/sl_error.h"

// FreeType's memory over the current allocator (a fatal assertion without one), or null when
// the record cannot be allocated.
FT_Memory slFtNewMemory();
// Frees the record through its own free callback.
void slFtDoneMemory(FT_Memory memory);

// The memory callbacks.
void* ft_alloc(FT_Memory memory, long size);
void ft_free(FT_Memory memory, void* block);
// A block at least as large as asked is kept as it is; otherwise the contents move to a new
// block (null on failure, the old block kept).
void* ft_realloc(FT_Memory memory, long currentSize, long newSize, void* block);

// A FreeType library with the default modules over a new slFtNewMemory record (*memory, which
// the caller hands back to slDestroyFreeTypeLibrary): 0, 1 for memory, 2 for other FreeType
// errors.
SlResult slCreateFreeTypeLibrary(FT_Library* library, FT_Memory* memory);
// Ends the library and frees its memory record; a null library does nothing.
void slDestroyFreeTypeLibrary(FT_Library library, FT_Memory memory);
