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

// A FreeType library over a new slFtNewMemory record (*memory, which the caller hands back to
// slDestroyFreeTypeLibrary) with the default modules that read and render the outline formats
// (autofitter, truetype, type1, cff, psaux, psnames, pshinter, raster1, sfnt, smooth); the
// others are removed. 0, 1 for memory, 2 for other FreeType errors.
SlResult slCreateFreeTypeLibrary(FT_Library* library, FT_Memory* memory);
// Ends the library and frees its memory record; a null library does nothing.
void slDestroyFreeTypeLibrary(FT_Library library, FT_Memory memory);

// The one way the library opens FreeType faces: from memory or through a stream record. Opening
// a file by path is not supported (a fatal assertion).
FT_Error slFtOpenFace(FT_Library library, const FT_Open_Args* args, FT_Long faceIndex,
                      FT_Face* face);

// FreeType errors as library codes: unknown format 0x52450000, invalid format 0x52450006, out of
// memory 1, anything else 2.
SlResult slFtResult(FT_Error error);
