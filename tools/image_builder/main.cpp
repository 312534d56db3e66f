// The image builder: puts the firmware image together at build time, checks it
// against the limits the program relies on, and writes the block the program
// links in. Any problem ends it with exit status 1 and one line saying what is
// wrong, which fails the build.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "builder_options.h"
#include "image/image_blob.h"
#include "image/image_data.h"
#include "image/image_limits.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "burnkit_image_builder: error: %s\n", message.c_str());
  return 1;
}

// Written beside the target and renamed over it, so that a failed build never
// leaves a half-written image for the next one to link.
bool WriteAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string partial = path + ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
      std::remove(partial.c_str());
      return false;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

// An old image must not survive a build that refuses the new one, whatever
// the reason; the output is named before anything else is looked at.
void RemoveEarlierOutput(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--output") std::remove(arguments[i + 1].c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace burnkit;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  RemoveEarlierOutput(arguments);
  imagebuilder::BuildRequest request;
  std::string error;
  if (!imagebuilder::ParseBuildRequest(arguments, request, error)) return Fail(error);

  std::vector<std::uint8_t> blob;
  if (!AssembleImageBlob(request.Parts, blob, error)) return Fail(error);
  const auto image = ImageDataFromBlob(blob);
  if (!image) return Fail("the assembled image does not have the size of the image layout");
  if (const std::string breach = FindImageLimitBreach(*image); !breach.empty()) {
    return Fail("the firmware image breaks a limit: " + breach);
  }
  if (!WriteAtomically(request.OutputPath, blob)) return Fail("cannot write \"" + request.OutputPath + "\"");
  return 0;
}
