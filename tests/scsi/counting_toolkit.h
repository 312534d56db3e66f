// A toolkit that only counts how often the program lets the window handle its
// messages: enough for the transport, which must pump exactly once per command.
#pragma once

#include <string>

#include "vcl/application.h"
#include "vcl/toolkit.h"

namespace burnkit::testing {

class CountingToolkit final : public vcl::Toolkit {
 public:
  void ComponentCreated(vcl::TComponent&) override {}
  void ComponentChanged(vcl::TComponent&) override {}
  void ComponentDestroyed(vcl::TComponent&) override {}
  void TitleChanged(vcl::TApplication&) override {}
  int MessageBox(const std::string&, const char*, unsigned) override { return vcl::IDOK; }
  void ProcessMessages() override { ++processMessagesCalls; }
  void HandleMessage() override { ++processMessagesCalls; }
  void Run(vcl::TForm*) override {}

  int processMessagesCalls = 0;
};

}  // namespace burnkit::testing
