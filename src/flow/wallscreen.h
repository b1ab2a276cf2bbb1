// The wall screen: the box with the title, the credit and the eleven entries.
#pragma once

#include "wall/wallfile.h"

// Clears the screen, draws the wall on rows 1 to 16 and leaves the cursor at
// the start of row 17.
void drawwall(const kvxwall* twall, const char* ver);
