#include "app/process_texts.h"

namespace burnkit {

std::string RevisionText;
std::string OptionText;

}  // namespace burnkit
