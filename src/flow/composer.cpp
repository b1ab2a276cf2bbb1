/*
 * Asks for an entry's colour and text, leaving both in globals that the main program hands to
 * addentry. rlcolor has to run before dataentry, which prints kvxcolor. A refused message is
 * logged and asked for again in the same colour. The prompt and the notices start at row 17, just
 * below the wall's box.
 */
#include "flow/composer.h"

#include "doorkit/doorkit.h"
#include "flow/text.h"
#include "wall/fieldtext.h"
#include "wall/walllog.h"
#include "wall/words.h"

const char* kvxcolor;
char kvxmessage[79];

int bright() {
  switch (od_popup_menu("Color Level", "^Dark|^Bright", 32, 18, 0, MENU_NO_ESCAPE)) {
    case 1: return 0;
    default: return 1;
  }
}

void rlcolor() {
  switch (od_popup_menu("What color do you wanna use?", "^Blue|Gree^n|^Cyan|^Red|^Purple|^Grey|^Yellow|^White", 23, 13,
                        0, MENU_NO_ESCAPE)) {
    case 1: kvxcolor = bright() ? "`bright blue`" : "`dark blue`"; break;
    case 2: kvxcolor = bright() ? "`bright green`" : "`dark green`"; break;
    case 3: kvxcolor = bright() ? "`bright cyan`" : "`dark cyan`"; break;
    case 4: kvxcolor = bright() ? "`bright red`" : "`dark red`"; break;
    case 5: kvxcolor = bright() ? "`bright magenta`" : "`magenta`"; break;
    case 6: kvxcolor = "`dark grey`"; break;
    case 7: kvxcolor = "`bright yellow`"; break;
    case 8: kvxcolor = "`bright white`"; break;
    // Also reached when the menu gives no choice, so kvxcolor is never null once rlcolor returns.
    default: kvxcolor = "`bright blue`"; break;
  }
}

void dataentry() {
  // The name as it shows (its colour codes kept to itself) sets where the
  // ruler and the input start.
  char name[sizeof od_control.user_name];
  int namelength = fieldtext(name, sizeof name, od_control.user_name, 35, true);
  // Name and message share 72 columns, as in drawwall's rows: a 10-column name leaves 62, and the
  // cap of 35 on the name leaves at least 37.
  int w = 72 - namelength;
  for (;;) {
    od_set_cursor(17, 1);
    od_clr_line();
    od_printf("`dark cyan`Bad language and hints of bad language will not be tolerated!\n\r");
    od_clr_line();
    od_printf("Wall Entries are kept in a detailed log file.\n\r");
    od_clr_line();
    od_printf("\n\r");
    od_clr_line();
    od_printf("Enter your words of wisdom:\n\r");
    od_clr_line();
    // The three extra columns stand above "[", "]" and "-", and the "+" above the second "[", so
    // the first dash marks the first typed character.
    od_repeat(' ', static_cast<unsigned char>(namelength + 3));
    od_printf("+");
    od_repeat('-', static_cast<unsigned char>(w));
    od_printf("+\n\r");
    od_clr_line();
    od_printf("`bright blue`[%s", kvxcolor);
    od_printf("%s", name);
    od_printf("`bright blue`]`dark blue`-`bright blue`[%s", kvxcolor);
    od_input_str(kvxmessage, w, 32, 178);
    const char* word = cussword(kvxmessage);
    if (!word) return;
    logrefused(od_control.user_name, kvxcolor, kvxmessage, word);
    od_set_cursor(17, 1);
    od_clr_line();
    od_printf("`dark red`NO CUSSING ALLOWED!\n\r");
    // Rows 18 to 20 are blanked here and hitakey clears 21 and 22, which wipes the whole six-row
    // prompt.
    for (i = 0; i < 3; i++) {
      od_clr_line();
      od_printf("\n\r");
    }
    hitakey();
  }
}

void wallfull() {
  od_set_cursor(17, 1);
  od_clr_line();
  od_printf("`dark red`THE WALL IS FULL FOR THIS CALL!\n\r");
  od_clr_line();
  od_printf("`dark cyan`Come back on your next call to write on it again.\n\r");
  for (i = 0; i < 2; i++) {
    od_clr_line();
    od_printf("\n\r");
  }
  hitakey();
}
