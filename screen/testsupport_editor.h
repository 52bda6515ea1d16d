// The field editor tests' fixture: a colour-video station with xterm keys,
// the caller's text in a buffer of exactly the field's size, and the
// screen's rows and bells read back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "screen/device.h"
#include "screen/field_editor.h"
#include "screen/screen.h"
#include "screen/testsupport_keys.h"
#include "screen/testsupport_screen.h"

class FieldEditorTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    use_video(VIDEO_COLOUR);
    xterm::install_keys();
    edit_insert_flag = 0;
  }

  struct Result {
    int16_t rc;
    std::string text;
  };

  // The caller's buffer is exactly as large as the field needs, on the heap,
  // so that a copy past it is caught by the address sanitizer as well as by
  // the length check.
  Result edit(int16_t row, int16_t col, int16_t attr, int16_t length, const std::string& initial,
              const std::string& keys) {
    const size_t size = std::max<size_t>(static_cast<size_t>(std::abs(length)), initial.size()) + 1;
    std::unique_ptr<char[]> text(new char[size]);
    std::memcpy(text.get(), initial.c_str(), initial.size() + 1);
    fake.feed_keys(keys);
    const int16_t rc = field_edit(row, col, attr, length, text.get());
    EXPECT_LT(std::strlen(text.get()), size);
    return {rc, text.get()};
  }

  std::string row_text(int r, int from = 0, int count = 80) {
    std::string t;
    for (int c = from; c < from + count; ++c) t += static_cast<char>(video_char(r, c));
    return t;
  }
  long bells() {
    const std::string out = take_console();
    return std::count(out.begin(), out.end(), '\a');
  }
};
