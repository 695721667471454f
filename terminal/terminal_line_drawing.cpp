// Line-drawing and graphic characters for terminals sent ASCII only.
#include "terminal/terminal_line_drawing.h"

namespace monitor {
namespace {

// Looks a graphic character up in one table that holds both of its replacements, so the acsc key
// and the ASCII fallback always come from the same entry. LineDrawingKey yields the key, and
// LineDrawingSet::Byte turns that key into the byte to send while the terminal's own set is
// switched in. A 0 from either step means that way is closed for the symbol, and AsciiForm has the
// answer that never fails.
struct Form {
  char32_t symbol;
  char key;    // acsc key, 0 for none
  char ascii;  // the fallback
};

// Double and mixed lines take the single line of the same shape: the set has no others.
constexpr Form kForms[] = {
    {U'─', 'q', '-'}, {U'═', 'q', '='}, {U'│', 'x', '|'}, {U'║', 'x', '|'}, {U'┌', 'l', '+'},
    {U'╒', 'l', '+'}, {U'╓', 'l', '+'}, {U'╔', 'l', '+'}, {U'┐', 'k', '+'}, {U'╕', 'k', '+'},
    {U'╖', 'k', '+'}, {U'╗', 'k', '+'}, {U'└', 'm', '+'}, {U'╘', 'm', '+'}, {U'╙', 'm', '+'},
    {U'╚', 'm', '+'}, {U'┘', 'j', '+'}, {U'╛', 'j', '+'}, {U'╜', 'j', '+'}, {U'╝', 'j', '+'},
    {U'├', 't', '+'}, {U'╞', 't', '+'}, {U'╟', 't', '+'}, {U'╠', 't', '+'}, {U'┤', 'u', '+'},
    {U'╡', 'u', '+'}, {U'╢', 'u', '+'}, {U'╣', 'u', '+'}, {U'┬', 'w', '+'}, {U'╤', 'w', '+'},
    {U'╥', 'w', '+'}, {U'╦', 'w', '+'}, {U'┴', 'v', '+'}, {U'╧', 'v', '+'}, {U'╨', 'v', '+'},
    {U'╩', 'v', '+'}, {U'┼', 'n', '+'}, {U'╪', 'n', '+'}, {U'╫', 'n', '+'}, {U'╬', 'n', '+'},
    {U'█', '0', '#'}, {U'▓', 'a', '#'}, {U'▒', 'a', '#'}, {U'░', 'h', '#'}, {U'▄', 0, '#'},
    {U'▀', 0, '#'},   {U'▌', 0, '#'},   {U'▐', 0, '#'},   {U'■', 0, '#'},   {U'°', 'f', 'o'},
    {U'±', 'g', '+'}, {U'·', '~', '.'}, {U'∙', '~', '.'}, {U'•', '~', '*'}, {U'♦', '`', '*'},
    {U'≤', 'y', '<'}, {U'≥', 'z', '>'}, {U'π', '{', '?'}, {U'£', '}', '?'}, {U'←', ',', '<'},
    {U'→', '+', '>'}, {U'↑', '-', '^'}, {U'↓', '.', 'v'}, {U'►', 0, '>'},   {U'◄', 0, '<'},
    {U'▲', 0, '^'},   {U'▼', 0, 'v'},   {U'⎺', 'o', '-'}, {U'⎽', 's', '_'}, {U'◆', '`', '*'},
};

// The result points into the constant table, so it stays valid; nullptr means the symbol has no
// entry.
const Form* FormOf(char32_t symbol) {
  for (const Form& form : kForms) {
    if (form.symbol == symbol) return &form;
  }
  return nullptr;
}

}  // namespace

// Gives 0 both for an unknown symbol and for a listed one without a key, such as U'▄'.
char LineDrawingKey(char32_t symbol) {
  const Form* form = FormOf(symbol);
  return form != nullptr ? form->key : 0;
}

char AsciiForm(char32_t symbol) {
  // 0x7F (DEL) is a control character, so it is left to the lookup and ends as '?'.
  if (symbol >= 0x20 && symbol < 0x7F) return static_cast<char>(symbol);
  const Form* form = FormOf(symbol);
  return form != nullptr ? form->ascii : '?';
}

LineDrawingSet::LineDrawingSet(std::string_view acsc, bool canSwitch) {
  // The table stays all zero, so Byte answers 0 for every key.
  if (!canSwitch) return;
  // Pairs of key and byte: in "qqx3" the key 'x' gets '3'. An odd last byte is ignored, and a
  // repeated key keeps its last byte.
  for (std::size_t i = 0; i + 1 < acsc.size(); i += 2)
    table_[static_cast<unsigned char>(acsc[i]) & 0x7F] = acsc[i + 1];
}

}  // namespace monitor
