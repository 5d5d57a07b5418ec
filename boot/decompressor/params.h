// Splitting and matching of command-line parameters; white space here is
// the character table's class.
#pragma once

// The first byte that is not white space; a NUL stops it.
char *skip_blanks(const char *text);
// True when the word equals one whole item of the comma-separated list.
bool list_has_word(const char *list, const char *word);
// Splits one parameter off text (leading white space already skipped),
// writing NULs into it; *value is null without "=". Returns the start of
// the next parameter, or the text's NUL.
char *next_param(char *text, char **param, char **value);
