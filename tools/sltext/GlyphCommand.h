// The glyph command of sltext: renders characters of a font file through the font manager and
// whatever providers are registered with it, and prints what the faces answer.
#pragma once

// argv holds the command's arguments (after "glyph"); the exit status.
int slTextGlyphCommand(int argc, char** argv);
