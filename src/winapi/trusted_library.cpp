#include "winapi/trusted_library.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace winapi {

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string relative = path;
  while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string absolute = cwd;
  std::free(cwd);
  if (absolute != "/") absolute += '/';
  return absolute + relative;
}

TrustedLibrary OpenTrustedLibrary(const std::string& path, uid_t user) {
  TrustedLibrary library;
  checkedpath::Place place = checkedpath::Walk(path, user, checkedpath::LastLink::Follow);
  const auto refuse = [&](const std::string& why) {
    library.file.Reset();
    library.refusal = why;
    return std::move(library);
  };
  if (!place.Reached()) {
    library.error = place.error;
    return refuse(place.refusal);
  }
  // Whoever may write to the directory that holds the file may put another
  // in its place; even a sticky one lets anybody make a file of that name
  // before the user does.
  if (std::string why = checkedpath::OthersMayChange(place.directoryInfo, user, "its directory " + place.directoryPath);
      !why.empty())
    return refuse(place.Refuse(why));
  struct stat info {};
  library.file = checkedpath::OpenPlainFile(place, user, info);
  if (!library.file.Valid()) {
    library.error = place.error;
    return refuse(place.refusal);
  }
  if (std::string why = checkedpath::OthersMayChange(info, user, "it"); !why.empty()) return refuse(place.Refuse(why));
  return library;
}

}  // namespace winapi
