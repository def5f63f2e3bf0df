// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tl::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view relative) const;
  // Writes a file (creating parent folders) and returns its path.
  std::string write(std::string_view relative, std::string_view content, int mode = 0644) const;
  std::string read(std::string_view relative) const;
  // Names in the folder, sorted.
  std::vector<std::string> list(std::string_view relative = "") const;

 private:
  std::string path_;
};

}  // namespace tl::testing
