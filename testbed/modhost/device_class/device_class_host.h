// Device classes and attribute files as tests see them: a file is named
// "<class>/<device>/<file>". Reads and writes call the module's handlers
// the way the body's file layer does; results are byte counts or negative
// error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

bool class_registered(const std::string &name);
std::vector<std::string> class_device_names(const std::string &cls);
std::vector<std::string> class_file_names(const std::string &cls, const std::string &device);
// Permission bits of a file, or -ENOENT.
int class_file_mode(const std::string &path);
// Size of a byte-stream file as listed, or -ENOENT.
long long class_file_size(const std::string &path);

// Text attributes: a show fills one page; a store gets the text (cut to a
// page less one byte) followed by a NUL.
long class_file_read(const std::string &path, std::string &out);
long class_file_write(const std::string &path, const std::string &text);
// Byte-stream attributes at a file position, at most a page per call.
long class_file_read_at(const std::string &path, long long offset, size_t count, std::vector<uint8_t> &out);
long class_file_write_at(const std::string &path, long long offset, const std::vector<uint8_t> &data);

// The next class_create, device_create or idr_alloc fails with the error.
void class_host_fail_class_create(int error);
void class_host_fail_device_create(int error);
void class_host_fail_idr_alloc(int error);
// Forgets pending failures.
void class_host_reset();
