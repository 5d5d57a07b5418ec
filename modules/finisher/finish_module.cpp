/*
 * Checks the name, parses the object and builds the module step by step through shared state, so
 * resolve_imports must run before write_modinfo and write_versions, which read its depends and
 * versions.
 */
#include "finish_module.h"

#include <cctype>

#include "module_metadata.h"
#include "module_records.h"
#include "relocations.h"
#include "section_layout.h"

namespace {

void check_name(const finish_options &opt) {
  // The strict bound leaves room for the NUL behind the name in the module record.
  if (opt.name.empty() || opt.name.size() >= sizeof(module{}.name)) fail("bad module name");
  // A file name's '-' is '_' in the name the module records.
  for (char c : opt.name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) fail("bad module name " + opt.name);
}

}  // namespace

void finish_module(finish_state &st) {
  check_name(st.opt);
  std::string error;
  if (!read_elf_object(st.object_bytes, st.obj, error)) fail(st.opt.object + ": " + error);
  copy_sections(st);
  copy_symbols(st);
  copy_relocations(st);
  name_init_and_exit(st);
  write_module_record(st);
  collect_exports(st);
  resolve_imports(st);
  write_modinfo(st);
  write_versions(st);
  write_notes(st);
  finish_section_attributes(st);
  arrange_sections(st);
}
