// FreeType's system port over the library's allocator.
#include "src/freetype/SlFtSystem.h"

#include FT_MODULE_H

#include <cstring>

#include "src/base/SlAllocator.h"
#include "src/base/SlMemory.h"

// Routes FreeType's heap requests to the allocator that is current when the memory record is made,
// and builds and ends an FT_Library over that record. The record keeps that allocator in user, so
// later requests go to it even if another one becomes current. The library must end before its
// record is freed, because FT_Done_Library still frees through the record. Faces are opened
// through one gate that refuses path names, and slFtResult folds FreeType's errors into the
// library's codes.
FT_Memory slFtNewMemory() {
  SlAllocator* allocator = slCurrentAllocator();
  if (allocator == nullptr) SL_UNSUPPORTED();
  auto* memory = static_cast<FT_MemoryRec_*>(allocator->allocate(sizeof(FT_MemoryRec_)));
  if (memory == nullptr) return nullptr;
  memory->user = allocator;
  memory->alloc = ft_alloc;
  memory->free = ft_free;
  memory->realloc = ft_realloc;
  return memory;
}

void slFtDoneMemory(FT_Memory memory) {
  if (memory != nullptr) memory->free(memory, memory);
}

void* ft_alloc(FT_Memory memory, long size) {
  if (size <= 0) return nullptr;
  return static_cast<SlAllocator*>(memory->user)->allocate(static_cast<size_t>(size));
}

void ft_free(FT_Memory memory, void* block) {
  static_cast<SlAllocator*>(memory->user)->free(block);
}

void* ft_realloc(FT_Memory memory, long currentSize, long newSize, void* block) {
  // A null block skips this test and gets a plain allocation with nothing to copy.
  if (block != nullptr && currentSize >= newSize) return block;
  void* grown = ft_alloc(memory, newSize);
  if (grown == nullptr) return nullptr;
  if (block != nullptr && currentSize > 0)
    std::memcpy(grown, block, static_cast<size_t>(currentSize));
  ft_free(memory, block);
  return grown;
}

SlResult slCreateFreeTypeLibrary(FT_Library* library, FT_Memory* memory) {
  *library = nullptr;
  *memory = slFtNewMemory();
  if (*memory == nullptr) return kSlErrNoMemory;
  const FT_Error e = FT_New_Library(*memory, library);
  if (e != 0) {
    // FT_New_Library leaves the record to its caller when it fails, so it is freed here and both
    // outputs go back to null.
    slFtDoneMemory(*memory);
    *memory = nullptr;
    *library = nullptr;
    return e == FT_Err_Out_Of_Memory ? kSlErrNoMemory : kSlErrBadArgument;
  }
  FT_Add_Default_Modules(*library);
  // Formats the library does not read, and renderers it does not use.
  static const char* const kUnused[] = {"bdf",      "pcf",        "pfr",         "t1cid",  "type42",
                                        "winfonts", "gxvalid",    "otvalid",     "sdf",    "bsdf",
                                        "ot-svg",   "smooth-lcd", "smooth-lcdv", "raster5"};
  for (const char* name : kUnused) {
    // A module that this FreeType build lacks comes back null and is passed over, so the list may
    // name modules that were not compiled in.
    FT_Module module = FT_Get_Module(*library, name);
    if (module != nullptr) FT_Remove_Module(*library, module);
  }
  // Applies the FREETYPE_PROPERTIES environment variable, after the removals, so it reaches only
  // the modules that stay.
  FT_Set_Default_Properties(*library);
  return kSlOk;
}

void slDestroyFreeTypeLibrary(FT_Library library, FT_Memory memory) {
  if (library == nullptr) return;
  FT_Done_Library(library);
  slFtDoneMemory(memory);
}

FT_Error slFtOpenFace(FT_Library library, const FT_Open_Args* args, FT_Long faceIndex,
                      FT_Face* face) {
  if ((args->flags & (FT_OPEN_MEMORY | FT_OPEN_STREAM)) == 0 ||
      (args->flags & FT_OPEN_PATHNAME) != 0)
    slFatal(-2, "ftsystem", 61);
  return FT_Open_Face(library, args, faceIndex, face);
}

SlResult slFtResult(FT_Error error) {
  switch (error) {
    case 0:
      return kSlOk;
    case FT_Err_Unknown_File_Format:
      return kSlErrNotThisFormat;
    case FT_Err_Invalid_File_Format:
      return kSlErrFontSection;
    case FT_Err_Out_Of_Memory:
      return kSlErrNoMemory;
    default:
      return kSlErrBadArgument;
  }
}
