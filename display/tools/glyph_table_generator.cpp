// Build-time tool: reads the GNU Unifont .hex file (argv[1]) and writes a C++ source (argv[2])
// defining monitor::kGlyphs, the 8x16 glyph of every character code 0..255 in the code-page-437
// picture set. Any missing or double-width glyph fails the build with a message naming it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace {

constexpr int kGlyphRows = 16;
constexpr std::size_t kNarrowHexDigits = 2 * kGlyphRows;  // one byte per row of 8 pixels

// The Unicode character drawn for each code; 0 for code 0, which is a blank cell.
constexpr std::array<char32_t, 256> MakeCodePage() {
  std::array<char32_t, 256> page{};
  constexpr char32_t kLow[32] = {0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  constexpr char32_t kHigh[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
      0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
      0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
      0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
  };
  for (int c = 0; c < 32; ++c)
    page[c] = kLow[c];
  for (int c = 32; c < 127; ++c)
    page[c] = static_cast<char32_t>(c);
  page[127] = 0x2302;
  for (int c = 128; c < 256; ++c)
    page[c] = kHigh[c - 128];
  return page;
}

constexpr std::array<char32_t, 256> kCodePage = MakeCodePage();

int Fail(const std::string& why) {
  std::cerr << "glyph_table_generator: " << why << "\n";
  return 1;
}

std::string Hex(char32_t codePoint) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codePoint));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: glyph_table_generator <unifont.hex> <output.cpp>");
  std::ifstream in(argv[1]);
  if (!in) return Fail(std::string("cannot read ") + argv[1]);

  std::map<char32_t, std::string> wanted;  // code point -> its hex bitmap, once found
  for (int c = 1; c < 256; ++c)
    wanted.emplace(kCodePage[c], "");

  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 6) continue;
    char32_t codePoint = 0;
    try {
      codePoint = static_cast<char32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
    } catch (const std::exception&) {
      continue;
    }
    auto it = wanted.find(codePoint);
    if (it == wanted.end()) continue;
    std::string bitmap = line.substr(colon + 1);
    while (!bitmap.empty() && (bitmap.back() == '\r' || bitmap.back() == ' '))
      bitmap.pop_back();
    it->second = bitmap;
  }

  std::array<std::array<unsigned, kGlyphRows>, 256> glyphs{};
  for (int c = 1; c < 256; ++c) {
    const std::string& bitmap = wanted[kCodePage[c]];
    const std::string name = "code " + std::to_string(c) + " (" + Hex(kCodePage[c]) + ")";
    if (bitmap.empty()) return Fail(std::string(argv[1]) + " has no glyph for " + name);
    if (bitmap.size() != kNarrowHexDigits) {
      return Fail(std::string(argv[1]) + ": the glyph for " + name + " is not 8x16 (" +
                  std::to_string(bitmap.size()) + " hex digits)");
    }
    for (int row = 0; row < kGlyphRows; ++row) {
      const std::string byte = bitmap.substr(static_cast<std::size_t>(2 * row), 2);
      if (byte.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return Fail(std::string(argv[1]) + ": the glyph for " + name + " is not hexadecimal");
      }
      glyphs[c][row] = static_cast<unsigned>(std::stoul(byte, nullptr, 16));
    }
  }

  std::ofstream out(argv[2]);
  if (!out) return Fail(std::string("cannot write ") + argv[2]);
  out << "// Generated by glyph_table_generator from GNU Unifont; do not edit.\n"
         "#include \"display/glyphs.h\"\n\n"
         "namespace monitor {\n\n"
         "const std::array<Glyph, 256> kGlyphs{{\n";
  for (int c = 0; c < 256; ++c) {
    out << "    {{";
    for (int row = 0; row < kGlyphRows; ++row) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", glyphs[c][row]);
      out << byte << (row + 1 < kGlyphRows ? ", " : "");
    }
    out << "}},  // " << c << " " << Hex(kCodePage[c]) << "\n";
  }
  out << "}};\n\n}  // namespace monitor\n";
  out.close();
  if (!out) return Fail(std::string("cannot write ") + argv[2]);
  return 0;
}
