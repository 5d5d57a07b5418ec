#include "unpack.h"

#include <elf.h>
#include <zlib.h>

#include "boot_string.h"
#include "console.h"
#include "heap.h"
#include "image_facts.h"
#include "segment_moves.h"

namespace {

static_assert(image::placement_heap_bytes == decompressor_heap_size);

constexpr uint8_t gzip_flag_name = 0x08;
constexpr uint32_t gzip_fixed_header = 10;
constexpr uint32_t gzip_trailer = 8;  // CRC-32, then the length mod 2^32

// The stream record and what the allocation hooks need to know.
struct inflate_stream {
  z_stream stream;
  bool state_given;
};

// The inflater gets one block from the heap: its state. The flat output is
// its own history, so the window it asks for at the end of a call that did
// not finish the stream is refused; that call has failed anyway.
voidpf inflate_alloc(voidpf opaque, uInt items, uInt size) {
  bool *state_given = static_cast<bool *>(opaque);
  uint64_t bytes = static_cast<uint64_t>(items) * size;
  if (*state_given || bytes > UINT32_MAX) return Z_NULL;
  void *block = malloc(static_cast<uint32_t>(bytes));
  *state_given = block != nullptr;
  return block;
}

void inflate_free(voidpf, voidpf address) { free(address); }

// The list and the words it names need not be 4-byte aligned.
typedef uint32_t unaligned_u32 __attribute__((aligned(1), may_alias));

void *at(uint32_t address) { return reinterpret_cast<void *>(static_cast<uintptr_t>(address)); }

// A stream that inflates can still carry changed bytes (a stored block
// passes them through): the member's last 8 bytes must give the CRC-32 and
// the length of exactly the data that the body sizes promise.
bool trailer_matches(const z_stream *stream, uint32_t output) {
  uint32_t inflated = kernel_body_sizes[body_inflated_length];
  uint32_t payload_length = kernel_body_sizes[body_payload_length];
  if (stream->total_out != inflated || payload_length < gzip_fixed_header + gzip_trailer) return false;
  const uint8_t *trailer = kernel_payload + payload_length - gzip_trailer;
  uint32_t crc, length;
  memcpy(&crc, trailer, 4);
  memcpy(&length, trailer + 4, 4);
  return length == inflated && crc == crc32(0, static_cast<const Bytef *>(at(output)), inflated);
}

// Inflates the whole gzip member into the output; the text of the failure,
// or null.
const char *inflate_payload(z_stream *stream, uint32_t output) {
  const uint8_t *in = kernel_payload;
  uint32_t in_left = kernel_body_sizes[body_payload_length];
  if (in_left <= 9 || in[0] != 0x1F || in[1] != 0x8B || in[2] != 0x08) return "Not a gzip file";
  uint8_t flags = in[3];
  in += gzip_fixed_header;
  in_left -= gzip_fixed_header;
  if (flags & gzip_flag_name) {
    for (;;) {
      if (in_left == 0) return "header error";
      --in_left;
      if (*in++ == 0) break;
    }
  }

  if (inflateReset(stream) != Z_OK) return "uncompression error";
  stream->next_in = const_cast<Bytef *>(in);
  stream->avail_in = in_left;
  stream->next_out = static_cast<Bytef *>(at(output));
  stream->avail_out = kernel_body_sizes[body_inflated_length];
  // One call over the whole stream: with all input at hand, a stream that
  // does not end here has either run out of input or out of output.
  int result = inflate(stream, Z_FINISH);
  if (result != Z_STREAM_END) {
    if (result != Z_DATA_ERROR && stream->avail_in == 0) return "read error";
    return "uncompression error";
  }
  return trailer_matches(stream, output) ? nullptr : "uncompression error";
}

// Moves the loadable segments to their physical offsets, in an order in
// which no move overwrites file bytes of a segment not yet moved; every
// range must lie inside the inflated data and the output area, no two
// places overlap, and the entry lies inside one segment's placed bytes.
// Returns the entry.
uint32_t place_segments(uint32_t output) {
  uint32_t inflated = kernel_body_sizes[body_inflated_length];
  uint32_t footprint = kernel_body_sizes[body_footprint];
  uint64_t area = inflated > footprint ? inflated : footprint;

  Elf32_Ehdr ehdr;
  memcpy(&ehdr, at(output), sizeof ehdr);
  if (memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0) fatal_error("Kernel is not a valid ELF file");
  uint32_t table_bytes = ehdr.e_phnum * uint32_t{sizeof(Elf32_Phdr)};
  if (uint64_t{ehdr.e_phoff} + table_bytes > inflated) fatal_error("Kernel is not a valid ELF file");

  // The table, then one word per entry for the move order.
  auto *phdrs = static_cast<Elf32_Phdr *>(malloc(image::placement_table_bytes(ehdr.e_phnum)));
  if (!phdrs) fatal_error("Failed to allocate space for phdrs");
  memcpy(phdrs, at(output + ehdr.e_phoff), table_bytes);
  auto *waiting = reinterpret_cast<uint32_t *>(phdrs + ehdr.e_phnum);

  bool entry_placed = false;
  for (uint32_t i = 0; i < ehdr.e_phnum; ++i) {
    const Elf32_Phdr &ph = phdrs[i];
    if (ph.p_type != PT_LOAD) continue;
    entry_placed |= ehdr.e_entry >= ph.p_paddr && ehdr.e_entry - ph.p_paddr < ph.p_filesz;
    if (uint64_t{ph.p_offset} + ph.p_filesz > inflated || ph.p_paddr < kernel_phys_link_base ||
        image::destination(ph) + ph.p_filesz > area)
      fatal_error("Kernel is not a valid ELF file");
  }
  uint32_t first, second;
  if (image::places_overlap(phdrs, ehdr.e_phnum, &first, &second))
    fatal_error("Kernel is not a valid ELF file");
  // An entry outside the placed bytes would run whatever lies there (and
  // 16 MiB - 1 would even read as the failure value).
  if (!entry_placed) fatal_error("Kernel is not a valid ELF file");

  bool all_moved = image::move_segments_in_safe_order(phdrs, ehdr.e_phnum, waiting, [&](uint32_t i) {
    const Elf32_Phdr &ph = phdrs[i];
    memmove(at(output + static_cast<uint32_t>(image::destination(ph))), at(output + ph.p_offset),
            ph.p_filesz);
  });
  if (!all_moved) fatal_error("Kernel is not a valid ELF file");
  free(phdrs);
  return ehdr.e_entry;
}

// Adds the displacement to every listed word, walking the list down from the
// end of the inflated data to its leading zero, never below the output.
void apply_relocations(uint32_t output, uint32_t displacement) {
  uint32_t inflated = kernel_body_sizes[body_inflated_length];
  uint32_t limit = kernel_body_init_length;
  const unaligned_u32 *entry = static_cast<const unaligned_u32 *>(at(output + inflated));
  for (uint32_t words = inflated / 4; words; --words) {
    uint32_t v = *--entry;
    if (v == 0) return;
    // All four bytes of the word must lie inside the initialised image.
    uint32_t offset = v - kernel_virt_link_base;
    if (uint64_t{offset} + 4 > limit) fatal_error("32-bit relocation outside of kernel!\n");
    *static_cast<unaligned_u32 *>(at(output + offset)) += displacement;
  }
  fatal_error("32-bit relocation outside of kernel!\n");
}

}  // namespace

uint32_t unpack_kernel(uint32_t output, uint32_t, unpack_error_fn error) {
  if (!heap_start) heap_setup();
  if (!output) {
    error("Out of memory while allocating output buffer");
    return unpack_failed;
  }

  auto *record = static_cast<inflate_stream *>(malloc(sizeof(inflate_stream)));
  if (!record) {
    error("Out of memory while allocating z_stream");
    return unpack_failed;
  }
  memset(record, 0, sizeof *record);
  record->stream.zalloc = inflate_alloc;
  record->stream.zfree = inflate_free;
  record->stream.opaque = &record->state_given;
  if (inflateInit2(&record->stream, -MAX_WBITS) != Z_OK) {
    error("Out of memory while allocating workspace");
    free(record);
    return unpack_failed;
  }

  const char *failure = inflate_payload(&record->stream, output);
  if (failure) error(failure);
  inflateEnd(&record->stream);
  free(record);
  if (failure) return unpack_failed;

  uint32_t entry = place_segments(output);

  uint32_t displacement = output - kernel_phys_link_base;
  if (displacement != 0) apply_relocations(output, displacement);
  return entry - kernel_phys_link_base;
}
