// Plays a file of terminal output (the bytes a program wrote, as a terminal's
// log holds them) into libvterm and prints the screen it leaves: one line per
// row, trailing blanks trimmed, then "cursor ROW COLUMN" (1-based).
// Usage: kaldo_screen_replay FILE [ROWS COLUMNS]   (80x25 unless told)
// The terminal tests read a real terminal's screen this way at any moment.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <vterm.h>

#include "support/vterm_text.h"

using kaldo::vtermRowText;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s FILE [ROWS COLUMNS]\n", argv[0]);
    return 2;
  }
  const int rows = argc == 4 ? std::atoi(argv[2]) : 25;
  const int columns = argc == 4 ? std::atoi(argv[3]) : 80;
  if (rows < 1 || columns < 1) {
    std::fprintf(stderr, "%s: bad size %s x %s\n", argv[0], argv[2], argv[3]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }

  VTerm* vt = vterm_new(rows, columns);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) vterm_input_write(vt, buffer, n);
  std::fclose(in);
  vterm_screen_flush_damage(screen);

  std::string out;
  for (int row = 0; row < rows; ++row) {
    const std::string text = vtermRowText(screen, row, columns);
    out += text;
    out += '\n';
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
  out += "cursor " + std::to_string(cursor.row + 1) + " " + std::to_string(cursor.col + 1) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  vterm_free(vt);
  return 0;
}
