// A fixed version text for the host build, so that values hashed from it
// are the same in every build.
#include "image_facts.h"

extern "C" {
alignas(4) const char image_version_text[20] = "bootimage host test";
const uint32_t image_version_text_words = sizeof(image_version_text) / 4;
}
