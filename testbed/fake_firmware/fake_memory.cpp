// The fake firmware's memory: a physical memory map whose pages, once
// allocated, are mapped at their physical addresses in the test process;
// page and pool allocation; GetMemoryMap.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <set>

#include "fake_internal.h"

namespace fake_uefi {
namespace {

std::vector<memory_region> map;
std::map<uint64_t, uint64_t> allocations;  // start -> pages, stub's pages only
// The pools handed out and not yet freed. The stub leaves some to the body,
// and a test may end its process in the middle: the fake frees them when
// it goes, so that the leak check at exit does not count them.
struct pool_set : std::set<void *> {
  ~pool_set() {
    for (void *p : *this) free(p);
  }
};
pool_set live_pools;
uint32_t descriptor_size = 48;
efi_uintn key = 1;

constexpr uint64_t page = EFI_PAGE_SIZE;

// Allocated pages are mapped at their addresses in this process, so free
// memory ends below 512 MiB: AddressSanitizer keeps [512 MiB, 1 GiB) of an
// i386 process, and the page below it, for its shadow.
const std::vector<memory_region> default_map = {
    {EfiConventionalMemory, 0x0, 0xA0},
    {EfiReservedMemoryType, 0xA0000, 0x60, EFI_MEMORY_UC},
    {EfiConventionalMemory, 0x100000, (0x1FF00000 - 0x100000) / page},
    {EfiBootServicesData, 0x1FF00000, 0x100},
    {EfiRuntimeServicesData, 0x20000000, 0x100, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME},
    {EfiACPIReclaimMemory, 0x20100000, 0x100},
    {EfiACPIMemoryNVS, 0x20200000, 0x100},
    {EfiMemoryMappedIO, 0xFEC00000, 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME},
};

bool map_host_pages(uint64_t start, uint64_t pages) {
  void *want = reinterpret_cast<void *>(uintptr_t(start));
  void *got = mmap(want, size_t(pages * page), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (got == want) return true;
  if (got != MAP_FAILED) munmap(got, size_t(pages * page));
  return false;
}

void unmap_host_pages(uint64_t start, uint64_t pages) {
  munmap(reinterpret_cast<void *>(uintptr_t(start)), size_t(pages * page));
}

// Gives the pages [start, start + pages) of the region at index i the type.
void retype(size_t i, uint64_t start, uint64_t pages, uint32_t type) {
  memory_region r = map[i];
  std::vector<memory_region> parts;
  if (start > r.start) parts.push_back({r.type, r.start, (start - r.start) / page, r.attribute});
  parts.push_back({type, start, pages, r.attribute});
  uint64_t end = start + pages * page, r_end = r.start + r.pages * page;
  if (end < r_end) parts.push_back({r.type, end, (r_end - end) / page, r.attribute});
  map.erase(map.begin() + long(i));
  map.insert(map.begin() + long(i), parts.begin(), parts.end());
  // Neighbours of one type and attribute make one descriptor, as firmware keeps them.
  for (size_t j = 1; j < map.size();) {
    memory_region &a = map[j - 1], &b = map[j];
    if (a.type == b.type && a.attribute == b.attribute && a.start + a.pages * page == b.start) {
      a.pages += b.pages;
      map.erase(map.begin() + long(j));
    } else {
      ++j;
    }
  }
  key++;
}

efi_status EFIAPI allocate_pages(uint32_t type, uint32_t memory_type, efi_uintn pages,
                                 efi_physical_addr *memory) {
  efi_status status;
  if (detail::faulted(service::allocate_pages, &status)) return status;
  if (!memory || pages == 0 || type > AllocateAddress || memory_type >= EfiUnacceptedMemoryType)
    return EFI_INVALID_PARAMETER;
  uint64_t want = uint64_t(pages) * page;
  uint64_t limit = type == AllocateMaxAddress ? *memory : 0xFFFFFFFFull;
  for (size_t n = map.size(); n-- > 0;) {
    const memory_region &r = map[n];
    if (r.type != EfiConventionalMemory) continue;
    uint64_t r_end = r.start + r.pages * page, start;
    if (type == AllocateAddress) {
      start = *memory;
      if (start % page || start < r.start || start + want > r_end) continue;
    } else {
      uint64_t top = std::min(r_end, (limit + 1) & ~(page - 1));
      if (top < r.start + want) continue;
      start = top - want;
    }
    if (!map_host_pages(start, pages)) return EFI_OUT_OF_RESOURCES;
    retype(n, start, pages, memory_type);
    allocations[start] = pages;
    *memory = start;
    return EFI_SUCCESS;
  }
  return type == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
}

efi_status EFIAPI free_pages(efi_physical_addr memory, efi_uintn pages) {
  efi_status status;
  if (detail::faulted(service::free_pages, &status)) return status;
  auto it = allocations.find(memory);
  if (it == allocations.end() || it->second != pages) return EFI_NOT_FOUND;
  for (size_t i = 0; i < map.size(); ++i) {
    const memory_region &r = map[i];
    if (memory >= r.start && memory < r.start + r.pages * page) {
      retype(i, memory, pages, EfiConventionalMemory);
      break;
    }
  }
  unmap_host_pages(memory, pages);
  allocations.erase(it);
  return EFI_SUCCESS;
}

efi_status EFIAPI get_memory_map(efi_uintn *size, efi_memory_descriptor *out, efi_uintn *map_key,
                                 efi_uintn *desc_size, uint32_t *desc_version) {
  efi_status status;
  if (detail::faulted(service::get_memory_map, &status)) return status;
  if (!size) return EFI_INVALID_PARAMETER;
  efi_uintn needed = efi_uintn(map.size() * descriptor_size);
  if (desc_size) *desc_size = descriptor_size;
  if (desc_version) *desc_version = 1;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!out || !map_key) return EFI_INVALID_PARAMETER;
  auto *bytes = reinterpret_cast<uint8_t *>(out);
  memset(bytes, 0, needed);
  // A descriptor size that is no multiple of 8 leaves descriptors
  // misaligned, so each is copied in; one below a descriptor's own size
  // gets only its first bytes.
  for (const memory_region &r : map) {
    efi_memory_descriptor d{};
    d.Type = r.type;
    d.PhysicalStart = r.start;
    d.NumberOfPages = r.pages;
    d.Attribute = r.attribute;
    memcpy(bytes, &d, std::min<size_t>(descriptor_size, sizeof d));
    bytes += descriptor_size;
  }
  *size = needed;
  *map_key = key;
  return EFI_SUCCESS;
}

efi_status EFIAPI allocate_pool(uint32_t type, efi_uintn size, void **buffer) {
  efi_status status;
  if (detail::faulted(service::allocate_pool, &status)) return status;
  if (!buffer || type >= EfiUnacceptedMemoryType) return EFI_INVALID_PARAMETER;
  if (size > 0xFFFFFFF8u) return EFI_OUT_OF_RESOURCES;  // rounding up would wrap
  void *p = aligned_alloc(8, (size + 7) & ~7u);
  if (!p) return EFI_OUT_OF_RESOURCES;
  live_pools.insert(p);
  *buffer = p;
  return EFI_SUCCESS;
}

efi_status EFIAPI free_pool(void *buffer) {
  efi_status status;
  if (detail::faulted(service::free_pool, &status)) return status;
  if (!live_pools.erase(buffer)) return EFI_INVALID_PARAMETER;
  free(buffer);
  return EFI_SUCCESS;
}

}  // namespace

namespace detail {

void reset_memory() {
  for (auto &[start, pages] : allocations) unmap_host_pages(start, pages);
  allocations.clear();
  for (void *p : live_pools) free(p);
  live_pools.clear();
  map = default_map;
  descriptor_size = 48;
  key = 1;
}

const std::set<void *> &pools() { return live_pools; }

void install_memory_services(efi_boot_services *bs) {
  bs->AllocatePages = allocate_pages;
  bs->FreePages = free_pages;
  bs->GetMemoryMap = get_memory_map;
  bs->AllocatePool = allocate_pool;
  bs->FreePool = free_pool;
}

}  // namespace detail

void set_memory_map(const std::vector<memory_region> &regions) {
  map = regions;
  key++;
}

std::vector<memory_region> memory_map() { return map; }
void set_descriptor_size(uint32_t size) { descriptor_size = size; }
efi_uintn map_key() { return key; }
unsigned pool_outstanding() { return unsigned(live_pools.size()); }
std::map<uint64_t, uint64_t> allocated_pages() { return allocations; }

}  // namespace fake_uefi
