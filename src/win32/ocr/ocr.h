// Text recognition with the OCR engine of Windows (Windows.Media.Ocr),
// reached through the Windows Runtime's binary interface: activation
// factories, HSTRINGs and calls by virtual-table slot. Engines are chosen by
// language tag, Czech and Slovak standing in for each other. Runs on the
// executor thread only; the runtime is started once and engines are kept.
//
// Others may use OCR (the operation), OCRLine::Bounds, ocrInit and
// ocrEngineFor (the OCR languages of "SystemLocale"), and OCRLanguages.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "win32/capture/picture.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

struct OCRWord {
  std::string Text;
  std::int32_t X = 0, Y = 0, W = 0, H = 0;  // pixels, rounded
  template <class V>
  void Fields(V& v) {
    v("text", Text);
    v("x", X);
    v("y", Y);
    v("w", W);
    v("h", H);
  }
};

struct OCRLine {
  std::string Text;  // the words joined by single spaces
  std::vector<OCRWord> Words;
  // The smallest rectangle holding every word with a width and a height;
  // the empty rectangle at (0, 0) when none has.
  win32::Rect Bounds() const;
  template <class V>
  void Fields(V& v) {
    v("text", Text);
    v("words", Words);
  }
};

// One recognition waits at most this long.
inline constexpr std::chrono::seconds kOCRTimeLimit{10};

// The operation "OCR": the lines recognised in the picture, with the error
// that stopped the reading, if any.
std::tuple<std::optional<std::vector<OCRLine>>, core::Error> OCR(Picture picture, std::string tag);

// Starts the runtime and makes the factories, once; later calls answer the
// first outcome.
core::Error ocrInit();
// The engine of a language tag ("" the user's own languages), kept once made.
core::Error ocrEngineFor(const std::string& tag, void*& engine);

// The OCR languages this Windows offers among "sk", "cs", "en-US", in that
// order; absent when the runtime cannot start.
std::optional<std::vector<std::string>> OCRLanguages();

}  // namespace korvel::win32
