// Placeholder until the generator is written: emits an all-blank table.
#include <cstdio>
int main(int argc, char** argv) {
  if (argc < 3) return 1;
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) return 1;
  std::fputs("#include \"display/glyphs.h\"\nnamespace monitor { const std::array<Glyph, 256> kGlyphs{}; }\n", out);
  std::fclose(out);
  return 0;
}
