// TObject and TComponent: the base of everything the program creates. A
// component owns the components created with it as owner and deletes them when
// it dies, so a form's controls live exactly as long as the form.
#pragma once

#include <string>
#include <vector>

#include "vcl/property.h"

namespace vcl {

class Toolkit;

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  // The class name as the component library names it ("TButton", "TForm1").
  virtual const char* ClassName() const { return "TObject"; }
};

class TComponent : public TObject, public PropertyOwner {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  const char* ClassName() const override { return "TComponent"; }

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }
  // The owned component of that name, or null.
  TComponent* FindComponent(const std::string& name) const;

  Property<std::string> Name{this, "Name"};
  Property<int> Tag{this, "Tag"};

  void PropertyChanged(const char* property) override;

 protected:
  // Each concrete class calls this at the end of its constructor, once the
  // object is complete, so that the toolkit can see what it is.
  void Created();

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
  Toolkit* toolkit_ = nullptr;
};

}  // namespace vcl
