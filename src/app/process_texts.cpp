#include "app/process_texts.h"

namespace burnkit {

std::string RevisionText;

}  // namespace burnkit
