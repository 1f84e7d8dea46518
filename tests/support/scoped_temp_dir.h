// A test's own directory under /tmp, removed with everything in it when the
// test is done, however the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class ScopedTempDir {
 public:
  ScopedTempDir() = default;
  ~ScopedTempDir() { cleanup(); }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // Makes a new directory /tmp/<prefix>-XXXXXX. Returns false, with path()
  // empty, when it cannot. REQUIRES: no directory made by this one yet.
  bool create(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return false;
    path_ = pattern;
    return true;
  }

  // The directory without a slash at the end; empty before create().
  const std::string& path() const { return path_; }

  // Leaves the directory where it is, for a look at it after a failure.
  void keep() { keep_ = true; }

  // Removes the directory and everything in it, giving the owner back every
  // permission that a test took away first; does nothing if kept. The process
  // must not stand in the directory then.
  void cleanup() {
    if (path_.empty() || keep_) return;
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path_, ignored);
    path_.clear();
  }

 private:
  std::string path_;
  bool keep_ = false;
};
