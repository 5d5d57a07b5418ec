// Module metadata of the file: the records the body's loader reads.
#pragma once

#include "finish_state.h"

// Global second names "init_module" and "cleanup_module" for the functions
// that ".init.data" and ".exit.data" point at.
void name_init_and_exit(finish_state &st);
// The module record with the name and the init and exit relocations.
void write_module_record(finish_state &st);
// Export records, checksums and name strings of the source's exports.
void collect_exports(finish_state &st);
// The checksum of every import from its exporter, and "depends".
void resolve_imports(finish_state &st);
// The source's ".modinfo" lines, then the generated keys in their order.
void write_modinfo(finish_state &st);
// "__versions" and the two extended lists.
void write_versions(finish_state &st);
// Property, build-identifier and kernel notes, and the stack marker.
void write_notes(finish_state &st);
// The table of the module's exports for the modules that import them, in
// the format of body_api/body_exports.tsv.
std::string export_table_text(const finish_state &st);
