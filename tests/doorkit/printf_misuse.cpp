// Compiled by the tests, never linked: each CASE_ but "good" must fail.
#include "doorkit/doorkit.h"

void misuse(const char* text) {
  (void)text;
#if defined(CASE_percent_d)
  od_printf("%d", text);
#elif defined(CASE_int_argument)
  od_printf("%s", 42);
#elif defined(CASE_too_few)
  od_printf("%s%s", text);
#elif defined(CASE_good)
  char name[20] = "x";
  od_printf("`bright blue`[%s%s 100%%", text, name);
  od_printf("plain");
#endif
}
