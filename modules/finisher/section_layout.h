// Section and symbol layout of the module file.
#pragma once

#include <string>
#include <vector>

#include "finish_state.h"

// Section order of the module file (the notes move up when there is no
// ".rodata"; ".init.text" and ".exit.text" follow the source's order).
std::vector<std::string> file_order(bool has_rodata, bool exit_text_first);

// Gathers the object's sections into the file's sections and records
// where each input section went.
void copy_sections(finish_state &st);
// Keeps the object's symbols: definitions as locals (globals only where
// the source made them so), undefined globals as the imports.
void copy_symbols(finish_state &st);
// The module record's global symbol, made on first use.
int this_module_symbol(finish_state &st);
// The format's flags, alignments and entry sizes, then the module's
// declared exceptions.
void finish_section_attributes(finish_state &st);
// Puts the sections in the file's order.
void arrange_sections(finish_state &st);
