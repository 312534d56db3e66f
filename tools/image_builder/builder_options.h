// What the image builder is asked to build, from its command line:
//
//   burnkit_image_builder --output FILE
//       [--container FILE | --container none] [--raw FILE]
//       [--revision TEXT] [--revision-text TEXT] [--start N] [--length N]
//       [--chunk N] [--options A,B,C]
//
// Without --container the delivered container is built in; "none" leaves the
// container region zero (a raw-image-only build). Numbers are decimal or 0x hex.
#pragma once

#include <string>
#include <vector>

#include "image/image_blob.h"

namespace burnkit::imagebuilder {

struct BuildRequest {
  std::string OutputPath;
  ImageParts Parts;
};

// Reads the command line and the files it names into the parts of an image.
// False with the reason when an argument or an input file is not usable.
bool ParseBuildRequest(const std::vector<std::string>& arguments, BuildRequest& request, std::string& error);

}  // namespace burnkit::imagebuilder
