// Captures what the runtime prints while the object lives.
#pragma once

#include <string>

#include "ferrolin/core/diag.h"

namespace ferrolin_test {

class DiagCapture {
 public:
  DiagCapture() { previous_ = ferrolin::SetDiagSink(&Sink); Text().clear(); }
  ~DiagCapture() { ferrolin::SetDiagSink(previous_); }
  // Every message followed by its line break.
  const std::string& text() const { return Text(); }
  void Clear() { Text().clear(); }

 private:
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static void Sink(int, const char* message) {
    Text() += message;
    Text() += "\n";
  }
  ferrolin::DiagSink previous_;
};

}  // namespace ferrolin_test
