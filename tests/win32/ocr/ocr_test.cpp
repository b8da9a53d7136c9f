// "OCR" through the Windows Runtime against the stand-in classes of
// KorvelOcrStandin.dll (Wine has no OCR engine). The classes are registered
// in the test prefix only until the runtime is started: the factories are
// kept from then on, and no other test program sees an OCR engine.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

#include "core/json.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/process.h"
#include "win32/dispatch/dispatch.h"
#include "win32/images/glyphs.h"
#include "win32/ocr/ocr.h"
#include "win32/window/display.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

namespace {

const wchar_t* const kClasses[] = {L"Windows.Media.Ocr.OcrEngine", L"Windows.Globalization.Language",
                                   L"Windows.Graphics.Imaging.SoftwareBitmap",
                                   L"Windows.Security.Cryptography.CryptographicBuffer"};
const std::wstring kClassRoot = L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\";

void registerStandin(bool on) {
  std::wstring dll = test::StandinPath(L"KorvelOcrStandin.dll");
  for (const wchar_t* c : kClasses) {
    std::wstring key = kClassRoot + c;
    if (!on) {
      ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
      continue;
    }
    HKEY k = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    DWORD zero = 0;
    ::RegSetValueExW(k, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                     static_cast<DWORD>((dll.size() + 1) * 2));
    ::RegSetValueExW(k, L"ActivationType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4);
    ::RegSetValueExW(k, L"Threading", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4);
    ::RegCloseKey(k);
  }
}

struct Standin {
  void(__stdcall* script)(const char*) = nullptr;
  int(__stdcall* count)(const char*) = nullptr;
  Standin() {
    HMODULE m = ::LoadLibraryW(test::StandinPath(L"KorvelOcrStandin.dll").c_str());
    script = reinterpret_cast<decltype(script)>(reinterpret_cast<void*>(::GetProcAddress(m, "OcrStandinScript")));
    count = reinterpret_cast<decltype(count)>(reinterpret_cast<void*>(::GetProcAddress(m, "OcrStandinCount")));
  }
};
Standin& standin() {
  static Standin s;
  return s;
}

// Starts the runtime with the stand-in's classes registered only meanwhile.
core::Error start() {
  registerStandin(true);
  core::Error e = ocrInit();
  registerStandin(false);
  return e;
}

Value pictureArg(const Picture& p) {
  core::json::Raw raw;
  EXPECT_FALSE(EncodeValue(p, raw));
  Value v;
  EXPECT_FALSE(core::json::Parse(raw.text, v));
  return v;
}

// A white picture holding the texts one below the other.
Picture lines(const std::vector<std::string>& texts) {
  std::vector<Picture> parts;
  int w = 1, h = 0;
  for (const auto& t : texts) {
    parts.push_back(TextImage(t, 20));
    w = std::max(w, parts.back().image->width);
    h += parts.back().image->height + 6;
  }
  auto img = std::make_shared<Image>();
  img->width = w;
  img->height = h;
  img->pix.assign(static_cast<std::size_t>(w) * h * 4, 255);
  int y = 3;
  for (const Picture& p : parts) {
    for (int row = 0; row < p.image->height; ++row)
      std::copy_n(&p.image->pix[static_cast<std::size_t>(row) * p.image->width * 4], p.image->width * 4,
                  &img->pix[(static_cast<std::size_t>(y + row) * w) * 4]);
    y += p.image->height + 6;
  }
  return Picture{std::move(img)};
}

struct Answer {
  std::vector<OCRLine> lines;
  std::string text;  // the lines as JSON
  std::string err;
};
Answer recognise(const Picture& p, const std::string& tag) {
  Reply r = Dispatch("OCR", {p ? pictureArg(p) : Value(nullptr), Value(tag)}, nullptr);
  Answer a;
  EXPECT_EQ(r.Status, "") << r.Msg;
  if (r.Results.size() != 2) return a;
  a.text = r.Results[0].text;
  EXPECT_FALSE(core::json::Unmarshal(r.Results[0].text, a.lines));
  EXPECT_FALSE(core::json::Unmarshal(r.Results[1].text, a.err));
  return a;
}

class OCRTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin().script("");
    ASSERT_FALSE(start());
  }
  void TearDown() override {
    standin().script("");
    EXPECT_EQ(standin().count("live"), 0) << "every object is released";
  }
};

}  // namespace

TEST_F(OCRTest, RecognisesAPictureOfTextImage) {
  standin().script("words=Faktura,2024,číslo");
  Picture p = TextImage("Faktura 2024 číslo", 20);
  Answer a = recognise(p, "cs");
  EXPECT_EQ(a.err, "");
  ASSERT_EQ(a.lines.size(), 1u) << a.text;
  const OCRLine& l = a.lines[0];
  EXPECT_EQ(l.Text, "Faktura 2024 číslo");
  ASSERT_EQ(l.Words.size(), 3u) << a.text;
  int right = 0;
  for (const OCRWord& w : l.Words) {
    EXPECT_GT(w.X, right) << a.text;
    EXPECT_GT(w.W, 0);
    EXPECT_GT(w.H, 8);
    EXPECT_GE(w.Y, 0);
    EXPECT_LE(w.Y + w.H, p.image->height);
    right = w.X + w.W;
  }
  EXPECT_LT(right, p.image->width);
  win32::Rect b = l.Bounds();
  EXPECT_EQ(b.L, l.Words[0].X);
  EXPECT_EQ(b.R, right);
  EXPECT_EQ(a.text.rfind(R"([{"text":"Faktura 2024 číslo","words":[{"text":"Faktura","x":)", 0), 0u) << a.text;
  EXPECT_EQ(standin().count("recognize"), 1);
  EXPECT_EQ(standin().count("close"), 1);
  for (const wchar_t* c : kClasses) EXPECT_EQ(standin().count(core::Narrow(std::wstring(L"activation:") + c).c_str()), 1);
}

TEST_F(OCRTest, CzechAndSlovakStandInForEachOther) {
  standin().script("engines=cs");
  Picture p = TextImage("Účet", 20);
  EXPECT_EQ(recognise(p, "sk").err, "");
  EXPECT_EQ(recognise(p, "cs").err, "");
  EXPECT_EQ(standin().count("engine:sk"), 0);
  EXPECT_EQ(standin().count("engine:cs"), 1) << "one engine per tag, kept";

  Answer none = recognise(p, "cs-CZ");
  EXPECT_EQ(none.text, "null");
  EXPECT_EQ(none.err, R"(no Windows OCR engine for language "cs-CZ" (install its OCR language pack))");
  // The language is looked for before the picture's size.
  EXPECT_EQ(recognise(Picture{}, "de").err,
            R"(no Windows OCR engine for language "de" (install its OCR language pack))");

  EXPECT_EQ(recognise(p, "").err, R"(no Windows OCR engine for language "" (install its OCR language pack))");
  standin().script("engines=user");
  EXPECT_EQ(recognise(p, "").err, "");
  EXPECT_EQ(recognise(p, "").err, "");
  EXPECT_EQ(standin().count("engine:"), 1) << "the profile's engine is kept under \"\"";
}

TEST_F(OCRTest, RefusesPicturesTheEngineCannotTake) {
  EXPECT_EQ(recognise(Picture{}, "cs").err, "image 0x0: OCR takes 1..10000 px per side");
  auto wide = std::make_shared<Image>();
  wide->width = 10001;
  wide->height = 1;
  wide->pix.assign(10001 * 4, 255);
  EXPECT_EQ(recognise(Picture{wide}, "cs").err, "image 10001x1: OCR takes 1..10000 px per side");
  EXPECT_EQ(standin().count("live"), 0);
}

TEST_F(OCRTest, AFailingStepEndsTheReadingWithWhatWasRead) {
  Picture p = lines({"Faktura 2024", "číslo"});
  struct Case {
    const char* script;
    const char* tag;
    const char* err;
    std::vector<std::string> lines;  // each line's text
  } cases[] = {
      {"words=a,b,c", "cs", "", {"a b", "c"}},
      {"fail=language", "pl", R"(language "pl": HRESULT 0x80070057)", {}},
      {"fail=bytearray", "cs", "CreateFromByteArray: HRESULT 0x80004005", {}},
      {"fail=bitmap", "cs", "SoftwareBitmap.CreateCopyFromBuffer: HRESULT 0x80004005", {}},
      {"fail=recognize", "cs", "RecognizeAsync: HRESULT 0x80004005", {}},
      {"status=error", "cs", "OCR failed: HRESULT 0x887A0005", {}},
      {"status=error;errcode=80070005", "cs", "OCR failed: HRESULT 0x80070005", {}},
      {"status=cancel", "cs", "OCR was canceled", {}},
      {"fail=results", "cs", "HRESULT 0x80004005", {}},
      {"fail=lines", "cs", "HRESULT 0x80004005", {}},
      {"fail=words", "cs", "HRESULT 0x80004005", {}},
      // The last element of every list fails: the first line's last word.
      {"fail=getat;words=a,b,c", "cs", "HRESULT 0x80004005", {"a"}},
      {"fail=rect", "cs", "HRESULT 0x80004005", {""}},
      {"fail=text", "cs", "HRESULT 0x80004005", {""}},
  };
  for (const auto& c : cases) {
    standin().script(c.script);
    Answer a = recognise(p, c.tag);
    EXPECT_EQ(a.err, c.err) << c.script;
    std::vector<std::string> got;
    for (const auto& l : a.lines) got.push_back(l.Text);
    EXPECT_EQ(got, c.lines) << c.script << " " << a.text;
    if (c.lines.empty()) {
      EXPECT_EQ(a.text, "null") << c.script;
    }
    EXPECT_EQ(standin().count("live"), 0) << c.script;
  }
  standin().script("fail=text");
  Answer a = recognise(p, "cs");
  ASSERT_EQ(a.lines.size(), 1u);
  ASSERT_EQ(a.lines[0].Words.size(), 1u) << "the word stays without its text";
  EXPECT_GT(a.lines[0].Words[0].W, 0);
}

TEST_F(OCRTest, WordEdgesAreRounded) {
  Picture p = TextImage("Faktura", 20);
  standin().script("");
  int x = recognise(p, "cs").lines.at(0).Words.at(0).X;
  standin().script("dx=0.5");
  EXPECT_EQ(recognise(p, "cs").lines.at(0).Words.at(0).X, x + 1);
  standin().script("dx=0.49");
  EXPECT_EQ(recognise(p, "cs").lines.at(0).Words.at(0).X, x);
  standin().script("dx=-0.51");
  EXPECT_EQ(recognise(p, "cs").lines.at(0).Words.at(0).X, x - 1);
}

TEST_F(OCRTest, ARecognitionThatNeverEndsIsCanceled) {
  standin().script("status=stall");
  int canceled = standin().count("cancel");
  Answer a = recognise(TextImage("Faktura", 20), "cs");
  EXPECT_EQ(a.err, "OCR timed out after 10s");
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(standin().count("cancel"), canceled + 1);
}

TEST_F(OCRTest, SystemLocaleListsTheLanguagesWithAnEngine) {
  standin().script("engines=cs,en-US");
  EXPECT_EQ(OCRLanguages(), (std::vector<std::string>{"cs", "en-US"}));
  EXPECT_EQ(core::json::Marshal(Dispatch("SystemLocale", {}, nullptr)),
            core::Format(R"({"r":[{"ACP":%d,"OCR":["cs","en-US"]}]})", ::GetACP()));
}

TEST_F(OCRTest, ARuntimeThatCannotStartFailsEveryTimeTheSameWay) {
  test::ProgramRun run = test::RunProgram(
      test::StandinPath(L"test_win32_ocr.exe"),
      {L"--gtest_also_run_disabled_tests", L"--gtest_filter=OCRStart.DISABLED_FailsOnceForAll"},
      {{L"KORVEL_OCR_STANDIN_REFUSE", L"Windows.Graphics.Imaging.SoftwareBitmap"}});
  EXPECT_EQ(run.exitCode, 0u) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

// Run by the test above in a process of its own.
TEST(OCRStart, DISABLED_FailsOnceForAll) {
  standin().script("");
  const std::string want = "Windows.Graphics.Imaging.SoftwareBitmap: HRESULT 0x80040154";
  EXPECT_EQ(start().Message(), want);
  EXPECT_EQ(recognise(TextImage("a", 20), "cs").err, want);
  EXPECT_EQ(core::json::Marshal(Dispatch("SystemLocale", {}, nullptr)),
            core::Format(R"({"r":[{"ACP":%d,"OCR":null}]})", ::GetACP()));
  EXPECT_EQ(standin().count("activation:Windows.Media.Ocr.OcrEngine"), 1);
  EXPECT_EQ(standin().count("activation:Windows.Globalization.Language"), 1);
  EXPECT_EQ(standin().count("activation:Windows.Graphics.Imaging.SoftwareBitmap"), 1);
  EXPECT_EQ(standin().count("activation:Windows.Security.Cryptography.CryptographicBuffer"), 0);
}
