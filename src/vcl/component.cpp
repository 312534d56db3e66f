#include "vcl/component.h"

#include <algorithm>

#include "vcl/application.h"
#include "vcl/toolkit.h"

namespace vcl {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // Owned components go first, the last created first, as the component
  // library frees them; each tells the toolkit on its way out.
  while (!components_.empty()) {
    TComponent* last = components_.back();
    delete last;  // its destructor removes it from components_
  }
  if (toolkit_ != nullptr) toolkit_->ComponentDestroyed(*this);
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  for (TComponent* c : components_) {
    if (c->Name() == name) return c;
  }
  return nullptr;
}

void TComponent::Created() {
  // Components made without an application (unit tests of a single control)
  // are plain state holders.
  if (Application == nullptr || toolkit_ != nullptr) return;
  toolkit_ = &Application->Kit();
  toolkit_->ComponentCreated(*this);
}

void TComponent::PropertyChanged(const char* property) {
  if (toolkit_ != nullptr) toolkit_->PropertyChanged(*this, property);
}

}  // namespace vcl
