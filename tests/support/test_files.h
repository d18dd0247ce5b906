#pragma once

#include "jpeg_fixtures.h"
#include "rgb8_image.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Whether the compiler says it has a feature (Clang does; GCC says so with its own macros).
#ifdef __has_feature
#define TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define TEST_HAS_FEATURE(name) 0
#endif

// AddressSanitizer reserves terabytes of address space for its shadow memory, so a limit on
// the address space cannot stand for a machine short of memory under it.
#if defined(__SANITIZE_ADDRESS__) || TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool under_address_sanitizer = true;
#else
inline constexpr bool under_address_sanitizer = false;
#endif

// ThreadSanitizer reserves as much, and cannot follow a child forked from a process with threads.
#if defined(__SANITIZE_THREAD__) || TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool under_thread_sanitizer = true;
#else
inline constexpr bool under_thread_sanitizer = false;
#endif

// A new folder under the system's temporary folder, removed with its contents at the end.
class scratch_folder {
public:
    scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    ~scratch_folder();
    // The path of `name` inside the folder.
    std::string path(const std::string& name) const;
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// The names in a folder, sorted.
std::vector<std::string> folder_entries(const std::string& folder);

std::vector<std::uint8_t> file_bytes(const std::string& path);
void put_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> bytes_of(const std::string& text);

// Mean absolute difference per sample of two pictures of the same size.
double mean_abs_error(const rgb8_image& a, const rgb8_image& b);

// The message of the exception `action` throws, or "<no exception>".
std::string message_of(const std::function<void()>& action);

// What exiftool prints when run with `arguments` on a file of `bytes`, or "<no exiftool>" where
// it is not installed.
std::string exiftool_output(const std::vector<std::uint8_t>& bytes, const std::string& arguments);

// What run_in_child returns when `prepare` failed in the child (for instance, when the
// privileges cannot be dropped); the test then skips.
inline const std::string child_not_prepared = "<the child could not be prepared>";

// Runs `prepare` then `body` in a forked child and returns the message of the exception that
// `body` threw, "" when it returned, or a description of how the child died.
std::string run_in_child(const std::function<bool()>& prepare, const std::function<void()>& body);

// For run_in_child: when running as root, become the user nobody, for whom permission bits
// count; otherwise nothing needs to change.
bool become_unprivileged();
