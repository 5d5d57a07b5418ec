// Parameter splitting with double quotes, and comma-list matching.
#include "params.h"

#include "boot_string.h"
#include "char_class.h"

// Parameters are cut in place: next_param writes into the caller's buffer and sets pointers into
// it, so the buffer must outlive them. Passing its result back in walks the line until that result
// points at the NUL. List matching only reads.
char *skip_blanks(const char *text) {
  while (is_space_char(*text)) ++text;
  return const_cast<char *>(text);
}

bool list_has_word(const char *list, const char *word) {
  size_t len = strlen(word);
  while (*list) {
    // The byte after the match must end the item, so "ab" does not match "abc".
    if (!strncmp(list, word, len) && (list[len] == ',' || !list[len])) return true;
    list = strchr(list, ',');
    if (!list) return false;
    ++list;
  }
  return false;
}

char *next_param(char *text, char **param, char **value) {
  bool quoted = *text == '"';
  if (quoted) ++text;
  bool in_quotes = quoted;
  size_t separator = 0;  // a "=" at position 0 is no separator
  size_t len = 0;
  for (; text[len]; ++len) {
    if (is_space_char(text[len]) && !in_quotes) break;
    if (!separator && len && text[len] == '=') separator = len;
    if (text[len] == '"') in_quotes = !in_quotes;
  }
  *param = text;
  *value = nullptr;
  if (separator) {
    text[separator] = '\0';
    *value = text + separator + 1;
    if (**value == '"') {
      ++*value;
      if (text[len - 1] == '"') text[len - 1] = '\0';
    }
  }
  // Drops the closing quote of a wholly quoted parameter: "a=b c" gives a and b c.
  if (quoted && len && text[len - 1] == '"') text[len - 1] = '\0';
  if (!text[len]) return text + len;
  text[len] = '\0';
  return skip_blanks(text + len + 1);
}
