/*
 * Defines the identity texts; the header's extern gives these const pointers their external
 * linkage.
 */
#include "wall/identity.h"

const char* const wallver = "The Scrivelle Wall v2.3 Alpha";
const char* const walldat = "9/22/97";
const char* const wname = "The Scrivelle Wall!";
const char* const wvers = "2.3 Alpha";
const char* const wcopy = "(C) Copyright 1997, Dax Korrin";
const char* const wauthor = "Dax Korrin";
