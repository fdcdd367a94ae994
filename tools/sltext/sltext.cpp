// sltext: a command-line harness over the text conversions, the case change, the comparison,
// the data reader over each stream kind and the face selection with scripted faces.
//
//   sltext convert FROM TO HEX...        FROM/TO: utf8, utf16, utf32; units in hexadecimal
//   sltext case MODE LANG TEXT           MODE 1-4, LANG "-" or two letters; TEXT in UTF-8
//   sltext compare [--fold] A B          UTF-8 texts compared as UTF-8 against UTF-16
//   sltext reader KIND WINDOW FILE OP... KIND memory, whole, cached, pooled; OP seek:N, skip:N,
//                                        u8, u16, u24, u32, read:N, utf8
//   sltext select FACES [--role FAMILY=BITS] [--list TEXT] [--char HEX] [--exact]
//                 [--size N] [--style N] FAMILY
//   sltext glyph --font PATH [--face N] --size PX [--mode M] [--weight W] [--points]
//                [--hangul-debug] [--png FILE] U+XXXX...
//                                        per glyph the face id, glyph index, bearings, advance,
//                                        size and format, the 26.6 outline (--points) and the
//                                        bitmap; --png writes the glyphs side by side;
//                                        --hangul-debug prints the Hangul hinter's dump
//   sltext shape --font PATH --size PX TEXT   hb-shape's text format (ShapeCommand.cpp)
//   sltext breaks --type N TEXT          boundaries of break type N (0-3) in UTF-16 offsets
//   sltext render --font PATH... --size PX [--weight W] [--width N] [--mode M] [--direction D]
//                 [--decor W] [--hit X] [--budget BYTES] [--effect CODE] [--vg] [--png FILE]
//                 TEXT                   draws through the engine interface (RenderCommand.cpp)
//
// Output goes to standard output, one line per result; errors as "error N".
#include "src/text/SlText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlFileReader.h"
#include "src/fonts/SlFontManager.h"
#include "src/fonts/SlStream.h"
#include "src/text/SlBreakIterator.h"
#include "src/text/SlUtf16String.h"
#include "tools/sltext/GlyphCommand.h"
#include "tools/sltext/ScriptedFontProvider.h"

namespace {

// Runs one library operation per invocation and prints its result, so that behaviour can be
// checked from a shell. main picks the handler by the first word and passes on the remaining
// arguments; the handlers share no state and build what they need from the command line. Text
// arguments are converted from UTF-8 to SlUtf16String on the way in where UTF-16 is needed, and
// results go back through UTF-8 for printing. Exit status is 2 for wrong usage, which is why
// handlers return this function's result directly, and 1 when the operation could not be set up or
// carried out.
int usage() {
  fprintf(stderr,
          "usage: sltext convert FROM TO HEX... | case MODE LANG TEXT | compare [--fold] A B |\n"
          "       reader KIND WINDOW FILE OP... | select FACES [options] FAMILY |\n"
          "       glyph --font PATH [--face N] --size PX [--mode M] [--weight W] [--points]\n"
          "             [--hangul-debug] [--png FILE] U+XXXX... |\n"
          "       shape --font PATH --size PX TEXT |\n"
          "       breaks --type N TEXT |\n"
          "       render --font PATH... --size PX [--weight W] [--width N] [--mode M]\n"
          "              [--direction D] [--decor W] [--hit X] [--budget BYTES] [--effect CODE]\n"
          "              [--vg] [--png FILE] TEXT\n");
  return 2;
}

// Bytes per code unit, which also serves as the identifier of the encoding in decode and convert;
// 0 marks an unknown name.
int32_t width(const char* name) {
  if (strcmp(name, "utf8") == 0) return 1;
  if (strcmp(name, "utf16") == 0) return 2;
  if (strcmp(name, "utf32") == 0) return 4;
  return 0;
}

// The three encodings treat bad input differently. UTF-32 values are taken as they are, UTF-16
// stops at the first result other than success, and UTF-8 carries on to the end of the data,
// adding whatever the decoder stored for a bad sequence. The UTF-8 loop therefore needs a decoder
// that moves p forward on errors too.
std::vector<int32_t> decode(int32_t from, const std::vector<uint32_t>& units) {
  std::vector<int32_t> cps;
  if (from == 4) {
    for (uint32_t u : units) cps.push_back(static_cast<int32_t>(u));
  } else if (from == 2) {
    // Each value is cut to 16 bits here, so an argument of 1F600 is read as the unit F600.
    std::vector<uint16_t> v(units.begin(), units.end());
    const uint16_t* p = v.data();
    int32_t c;
    while (slDecodeUtf16(&p, v.data() + v.size(), &c) == 0) cps.push_back(c);
  } else {
    std::vector<uint8_t> v(units.begin(), units.end());
    const uint8_t* p = v.data();
    int32_t c;
    SlResult rc;
    while ((rc = slDecodeUtf8(&p, v.data() + v.size(), &c)) != kSlErrEndOfData) cps.push_back(c);
  }
  return cps;
}

// UTF-16 to UTF-8 and the reverse go straight through the library's converters. The other pairs,
// including an encoding to itself, are decoded to code points and gathered in an SlUtf16String
// first.
int convert(int argc, char** argv) {
  if (argc < 2) return usage();
  int32_t from = width(argv[0]);
  int32_t to = width(argv[1]);
  if (from == 0 || to == 0) return usage();
  std::vector<uint32_t> units;
  for (int i = 2; i < argc; ++i)
    units.push_back(static_cast<uint32_t>(strtoul(argv[i], nullptr, 16)));
  std::string out;
  if (from == 2 && to == 1) {
    std::vector<uint16_t> v(units.begin(), units.end());
    // The first call has no buffer and returns the length needed; the second fills a buffer of
    // exactly that size.
    int32_t n = slUtf16ToUtf8(v.data(), static_cast<int32_t>(v.size()), nullptr, 0, nullptr);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    slUtf16ToUtf8(v.data(), static_cast<int32_t>(v.size()), bytes.data(), n, nullptr);
    for (uint8_t b : bytes) printf("%02X ", b);
  } else if (from == 1 && to == 2) {
    std::vector<uint8_t> v(units.begin(), units.end());
    int32_t used;
    int32_t n = slUtf8ToUtf16(v.data(), static_cast<int32_t>(v.size()), nullptr, 0, &used);
    std::vector<uint16_t> u(static_cast<size_t>(n));
    slUtf8ToUtf16(v.data(), static_cast<int32_t>(v.size()), u.data(), n, nullptr);
    for (uint16_t x : u) printf("%04X ", x);
    // used comes from the measuring call. When it falls short of the input, the converter stopped
    // early, and the units before that point have already been printed.
    if (used < static_cast<int32_t>(v.size())) printf("(stopped at byte %d) ", used);
  } else {
    SlUtf16String s;
    std::vector<int32_t> cps = decode(from, units);
    // Code points the string refuses end the command here, before anything is printed.
    SlResult rc = s.appendCodePoints(cps.data(), static_cast<int32_t>(cps.size()));
    if (rc != kSlOk) {
      printf("error %d\n", rc);
      return 1;
    }
    if (to == 2) {
      for (int32_t i = 0; i < s.length(); ++i) printf("%04X ", s.data()[i]);
    } else {
      // The string's units are widened to 32 bits because decode takes that type, and are narrowed
      // again inside it.
      for (int32_t c : decode(2, std::vector<uint32_t>(s.data(), s.data() + s.length()))) {
        if (to == 4) {
          printf("%06X ", c);
        } else {
          uint16_t u[2];
          int32_t n = c >= 0x10000 ? 2 : 1;
          // Splits a code point above 0xFFFF into surrogates: for U+1F600 the remainder is 0xF600,
          // whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00. For smaller
          // values u[1] is filled as well but not used, as n is 1.
          u[0] = static_cast<uint16_t>(n == 2 ? 0xD800 + ((c - 0x10000) >> 10) : c);
          u[1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
          // One code point takes at most four bytes in UTF-8, so the buffer is large enough
          // without a measuring call.
          uint8_t b[8];
          int32_t k = slUtf16ToUtf8(u, n, b, 8, nullptr);
          for (int32_t j = 0; j < k; ++j) printf("%02X ", b[j]);
        }
      }
    }
  }
  printf("\n");
  return 0;
}

// The length comes from strlen, so the text ends at the first zero byte.
SlUtf16String fromUtf8(const char* text) {
  SlUtf16String s;
  s.appendUtf8(reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(strlen(text)));
  return s;
}

// The converted text is a separate allocation that has to go back through slFree. If the
// conversion yields null, an empty line is printed, which keeps one line per result.
void printUtf8(const SlUtf16String& s) {
  char* utf8 = slUtf16ToUtf8String(s.view());
  printf("%s\n", utf8 != nullptr ? utf8 : "");
  slFree(utf8);
}

int changeCase(int argc, char** argv) {
  if (argc != 3) return usage();
  uint16_t language = 0;
  // An argument that is not two characters long, such as "-", leaves the language at 0.
  if (strlen(argv[1]) == 2) language = slLanguageCode(argv[1][0], argv[1][1]);
  SlUtf16String s = fromUtf8(argv[2]);
  SlResult rc = s.changeCase(atoi(argv[0]), language);
  if (rc != kSlOk) {
    printf("error %d\n", rc);
    return 1;
  }
  printUtf8(s);
  return 0;
}

int compare(int argc, char** argv) {
  // The option counts only when two texts follow it. With two arguments in all, "--fold" is itself
  // one of the texts compared.
  bool fold = argc == 3 && strcmp(argv[0], "--fold") == 0;
  if (argc != (fold ? 3 : 2)) return usage();
  SlUtf16String a = fromUtf8(argv[fold ? 1 : 0]);
  // The second text stays in UTF-8, because comparing across the two encodings is what this
  // command exercises.
  printf("%d\n", a.view().compareUtf8(argv[fold ? 2 : 1], fold));
  return 0;
}

// Opens the file through the chosen kind of stream and then runs the operations in order on one
// reader, so each starts where the previous one left off. The same operations can thus be compared
// across stream kinds. The window argument is required but has an effect for cached and pooled
// alone.
int reader(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string kind = argv[0];
  int32_t window = atoi(argv[1]);
  const char* path = argv[2];
  SlResult rc = kSlOk;
  SlStream* stream = nullptr;
  SlFilePool* pool = nullptr;
  // Declared outside the memory branch because the stream is given a pointer to these bytes and is
  // used long after that branch ends.
  std::vector<uint8_t> data;
  if (kind == "memory") {
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
      printf("error %d\n", kSlErrNotFound);
      return 1;
    }
    int c;
    while ((c = fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
    fclose(f);
    stream =
        slCreateMemoryStream(&rc, data.empty() ? reinterpret_cast<const uint8_t*>("") : data.data(),
                             static_cast<int32_t>(data.size()), false);
  } else if (kind == "whole") {
    stream = slReadFileToMemory(&rc, path);
  } else if (kind == "cached") {
    stream = slCreateFileStream(&rc, path, window, true, nullptr);
  } else if (kind == "pooled") {
    pool = slCreateFilePool(&rc);
    // If the pool could not be made, stream stays null and the common check below reports the
    // pool's error.
    if (pool != nullptr) stream = slCreateFileStream(&rc, path, window, false, pool);
  } else {
    return usage();
  }
  if (stream == nullptr) {
    printf("error %d\n", rc);
    delete pool;
    return 1;
  }
  {
    // The inner block ends the reader's life before the stream under it is deleted.
    SlDataReader r(stream);
    printf("size %d\n", r.size());
    for (int i = 3; i < argc; ++i) {
      std::string op = argv[i];
      size_t colon = op.find(':');
      // "seek:16" splits into the name seek and n = 16. Without a colon, substr takes the whole
      // word and n is 0.
      std::string name = op.substr(0, colon);
      int32_t n = colon == std::string::npos ? 0 : atoi(op.c_str() + colon + 1);
      SlResult e = kSlOk;
      if (name == "seek") {
        e = r.seek(n);
        if (e == kSlOk) printf("at %d\n", r.position());
      } else if (name == "skip") {
        e = r.skip(n);
        if (e == kSlOk) printf("at %d\n", r.position());
      } else if (name == "u8" || name == "u16" || name == "u24" || name == "u32") {
        uint32_t v = name == "u8"    ? r.readU8(&e)
                     : name == "u16" ? r.readU16(&e)
                     : name == "u24" ? r.readU24(&e)
                                     : r.readU32(&e);
        if (e == kSlOk) printf("%s %08X\n", name.c_str(), v);
      } else if (name == "utf8") {
        int32_t c = r.readUtf8Char(&e);
        if (e == kSlOk) printf("utf8 %04X\n", c);
      } else if (name == "read") {
        // A negative count would turn into a huge size when cast, so it gets an empty buffer,
        // while read still receives the original n.
        std::vector<uint8_t> buffer(n > 0 ? static_cast<size_t>(n) : 0);
        e = r.read(n, buffer.data());
        if (e == kSlOk) {
          printf("read");
          for (uint8_t b : buffer) printf(" %02X", b);
          printf("\n");
        }
      } else {
        e = kSlErrBadArgument;
      }
      // A failed operation is reported with the position it left, and the remaining ones still
      // run. The exit status stays 0, so a script has to look at the output.
      if (e != kSlOk) printf("%s error %d (at %d)\n", op.c_str(), e, r.position());
    }
  }
  // The pooled stream was created on the pool, so it is deleted first. For the other kinds pool is
  // null and the delete does nothing.
  delete stream;
  delete pool;
  return 0;
}

// Loads the scripted faces, applies the options from left to right to the manager or the request,
// and asks for one face. The engine is a local object that borrows the manager, which is deleted
// by hand on both ways out after loading.
int select(int argc, char** argv) {
  if (argc < 2) return usage();
  SlResult rc;
  SlFontManager* manager = SlFontManager::create(&rc);
  SlTextEngine engine;
  engine.fontManager = manager;
  manager->addProvider(new SlScriptedFontProvider(), nullptr);
  manager->setWholeFile(true);
  SlUtf16String path = fromUtf8(argv[0]);
  SlFontSource source{};
  source.kind = kSlSourcePath;
  source.path = &path;
  rc = manager->addFont(&engine, &source, nullptr, nullptr, false, 0, 0, 0);
  if (rc != kSlOk) {
    printf("error %d\n", rc);
    delete manager;
    return 1;
  }
  SlFontDescription request;
  int32_t codePoint = 0;
  int32_t exact = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--role" && i + 1 < argc) {
      std::string v = argv[++i];
      // "Zeta=0x10" sets the flags of family Zeta to 16; base 0 also accepts decimal.
      size_t eq = v.find('=');
      SlUtf16String family = fromUtf8(v.substr(0, eq).c_str());
      manager->setFamilyFlags(family.view(),
                              static_cast<uint32_t>(strtoul(v.c_str() + eq + 1, nullptr, 0)));
    } else if (a == "--list" && i + 1 < argc) {
      // The view points into a temporary string that is gone after this statement.
      manager->setFamilyList(fromUtf8(argv[++i]).view());
    } else if (a == "--char" && i + 1 < argc) {
      codePoint = static_cast<int32_t>(strtol(argv[++i], nullptr, 16));
    } else if (a == "--exact") {
      exact = 1;
    } else if (a == "--size" && i + 1 < argc) {
      request.instance.size = atoi(argv[++i]);
    } else if (a == "--style" && i + 1 < argc) {
      request.style = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 0));
    } else {
      // Whatever is not a recognised option with its value becomes the family, and the last such
      // word wins.
      request.family = fromUtf8(argv[i]);
    }
  }
  SlFontFace* face = manager->selectFace(&engine, request, codePoint, exact);
  // Finding no face is a valid answer, so it prints "none" and still exits with 0.
  if (face == nullptr) {
    printf("none\n");
  } else {
    char* family = slUtf16ToUtf8String(face->description().family.view());
    // Null for a face without a name, in which case the slash is left out too: "Zeta/Bold" against
    // "Zeta".
    const SlUtf16String* name = face->styleName();
    char* style = name != nullptr ? slUtf16ToUtf8String(name->view()) : nullptr;
    // The score is computed afresh for the chosen face against the same request, so it can be
    // compared between runs.
    printf("%s%s%s style %#x score %#x\n", family, style != nullptr ? "/" : "",
           style != nullptr ? style : "", face->description().style,
           SlFontManager::matchScore(face, request));
    slFree(family);
    slFree(style);
  }
  // The face belongs to what the manager loaded, so it must not be used after this.
  delete manager;
  return 0;
}

// Every boundary from the start to the end of the text, on one line.
int breaks(int argc, char** argv) {
  // The order is fixed: the option, its number, then the text.
  if (argc != 3 || strcmp(argv[0], "--type") != 0) return usage();
  SlUtf16String text = fromUtf8(argv[2]);
  int error = 0;
  SlBreakIteratorHandle* it =
      slCreateBreakIterator(&error, atoi(argv[1]), text.data(), text.length());
  if (!it) {
    printf("error %d\n", error);
    return 1;
  }
  // first() supplies the starting boundary and also positions the iterator for the next() calls,
  // which end with kSlBreakDone.
  std::string line = std::to_string(it->first());
  for (int32_t b = it->next(); b != kSlBreakDone; b = it->next()) line += " " + std::to_string(b);
  printf("%s\n", line.c_str());
  delete it;
  return 0;
}

}  // namespace

// These two are defined in their own source files and have no header, so the signatures here must
// match the definitions.
int shapeCommand(int argc, char** argv);
int renderCommand(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  // Dropping the program name and the command lets a handler count its own arguments from 0:
  // "sltext case 1 - abc" reaches changeCase with argc 3.
  if (command == "convert") return convert(argc - 2, argv + 2);
  if (command == "case") return changeCase(argc - 2, argv + 2);
  if (command == "compare") return compare(argc - 2, argv + 2);
  if (command == "reader") return reader(argc - 2, argv + 2);
  if (command == "select") return select(argc - 2, argv + 2);
  if (command == "glyph") return slTextGlyphCommand(argc - 2, argv + 2);
  if (command == "shape") return shapeCommand(argc - 2, argv + 2);
  if (command == "breaks") return breaks(argc - 2, argv + 2);
  if (command == "render") return renderCommand(argc - 2, argv + 2);
  return usage();
}
