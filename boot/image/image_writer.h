// Joins the setup and the protected-mode part (with its payload) into the
// bootimage file and fills every size, offset and entry field.
#pragma once
#include <string>

#include "elf_symbols.h"

namespace image {

struct image_facts {
  uint32_t setup_sectors = 0;
  uint32_t pm_start = 0;        // file offset of the protected-mode part
  uint32_t pm_file_length = 0;  // padded to 16 (and to the PE file alignment)
  uint32_t pm_data_start = 0;   // initialised data, within the part
  uint32_t pm_image_size = 0;   // with the zero-initialised area
  uint32_t init_area_size = 0;
  uint32_t body_sizes_offset = 0;  // kernel_body_sizes within the part
};

bool assemble_image(const linked_part &setup, const linked_part &pm, bytes &file, image_facts &facts,
                    std::string &error);

// Re-reads an assembled file and checks the layout's invariants.
bool check_image(const bytes &file, const image_facts &facts, std::string &error);

}  // namespace image
