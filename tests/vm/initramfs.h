// An initramfs for the test's virtual machine, written as the kernel reads it
// (an uncompressed cpio archive in the "newc" format): directories, files
// with their bytes, and symbolic links.
#pragma once

#include <string>
#include <vector>

namespace burnkit::vm {

class Initramfs {
 public:
  // Parent directories are added as needed.
  void AddDirectory(const std::string& path);
  void AddFile(const std::string& path, const std::string& contents, bool executable);
  // The contents of a file of the host, under the given path.
  bool AddHostFile(const std::string& path, const std::string& hostPath, bool executable);
  void AddSymlink(const std::string& path, const std::string& target);
  // The libraries ldd names for a program or library of the host, each under
  // the path ldd gives; their directories go into libraryDirectories.
  bool AddLibrariesOf(const std::string& hostPath, std::vector<std::string>& libraryDirectories);

  bool Write(const std::string& hostPath) const;

 private:
  struct Entry {
    std::string path;
    unsigned mode;
    std::string data;
  };
  void AddParents(const std::string& path);
  bool Has(const std::string& path) const;

  std::vector<Entry> entries_;
};

std::string ReadHostFile(const std::string& path, bool& ok);

}  // namespace burnkit::vm
