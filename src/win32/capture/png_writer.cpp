// The PNG writer. A picture is written as 8-bit RGB when every pixel is
// opaque (captures always are) and as 8-bit RGBA with straight alpha
// otherwise. Rows take the "Sub" filter, which costs one subtraction a byte,
// turns the flat areas of a screen into zeros and needs no other row, so
// bands of rows are filtered on their own. The rows are cut into bands that
// are deflated at zlib's fastest level on several threads; every band but
// the last ends on a byte boundary (a sync flush) with no reference into the
// band before it, so the bands put end to end are one valid deflate stream,
// and their Adler-32 sums combine into the stream's. A long run of rows that
// repeat the row before (the empty parts of a screen) takes the "Up" filter
// instead and is written by a deflate block of our own, without zlib.
// Whether every pixel is opaque is learnt while the bands are filtered as
// RGB: a band that meets a translucent pixel stops them all, and the picture
// is written again as RGBA.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/task_pool.h"
#include "win32/capture/picture.h"

namespace korvel::win32 {

namespace {

constexpr int kSubFilter = 1;
// Raw bytes handed to one deflate call, and the least a band gets.
constexpr std::size_t kChunkBytes = 128 * 1024;
constexpr std::size_t kMinBandBytes = 256 * 1024;
// Bands of a picture at most, and threads deflating them at most besides the
// caller. There are more bands than threads: whoever is free takes the next
// one, so a thread that is slow to be scheduled holds up little.
constexpr std::size_t kMaxBands = 16;
constexpr unsigned kMaxHelpers = 3;
constexpr int kMemLevel = 5;
// Data bytes of one IDAT chunk (a chunk's length must stay below 2^31).
constexpr std::size_t kMaxChunkData = 1 << 30;

// Straight (not premultiplied) colour from premultiplied colour, with the
// 16-bit intermediate values of the service's own image library.
std::uint8_t straighten(unsigned c, unsigned a) {
  if (a == 255) return static_cast<std::uint8_t>(c);
  if (a == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255u, ((c * 0x101) * 0xFFFF / (a * 0x101)) >> 8));
}

// a - b in each of the four bytes, without carries between them.
inline std::uint32_t subBytes(std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t high = 0x80808080u;
  return ((a | high) - (b & ~high)) ^ ((a ^ ~b) & high);
}

struct Band {
  int y0 = 0, y1 = 0;             // rows [y0, y1)
  bool last = false;              // ends the stream
  std::vector<std::uint8_t> out;  // raw deflate data
  uLong adler = 1;                // of the band's filtered bytes
  std::size_t rawBytes = 0;
  int status = Z_OK;
};

// What a thread keeps from one band to the next: its deflate stream (reset,
// not made anew) and the buffer of filtered rows. Under Wine a buffer freed
// and allocated again comes back as fresh pages, each a page fault when it is
// first written; a band of a screen spent about a third of its time so. The
// band threads end after a while without pictures, and their workspaces with
// them; a thread that writes pictures itself (the executor) keeps its own,
// under 400 KiB.
struct Workspace {
  z_stream z{};
  bool ready = false;
  std::vector<std::uint8_t> raw, scratch;
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace() {
    if (ready) deflateEnd(&z);
  }
  // The stream at the start of a band; Z_OK or zlib's error.
  int start() {
    if (ready) return deflateReset(&z);
    // A hash table of 2^12 entries instead of zlib's default 2^15: a band of
    // a screen deflates about a third faster to the same size within a few
    // bytes.
    int r = deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, kMemLevel, Z_DEFAULT_STRATEGY);
    ready = r == Z_OK;
    return r;
  }
};

Workspace& workspace() {
  thread_local Workspace w;
  return w;
}

// The filtered bytes of row y, filter byte first, into dst; scratch holds
// one row of straight RGBA for a picture with alpha. For RGB, false when the
// row has a pixel that is not opaque (the row is written all the same).
bool filterRow(const Image& img, int y, int channels, std::uint8_t* dst, std::vector<std::uint8_t>& scratch) {
  const std::uint8_t* p = img.pix.data() + static_cast<std::size_t>(img.width) * 4 * y;
  *dst++ = kSubFilter;
  if (channels == 3) {
    // Taken as opaque: the colour is its own straight form. A pixel's three
    // differences are taken at once in a word and stored as four bytes, the
    // fourth overwritten by the next pixel; the last pixel goes byte by byte,
    // so nothing is written past the row. Every pixel's alpha is 255 exactly
    // when the AND of the row's words has 255 in its top byte.
    static_assert(std::endian::native == std::endian::little);
    std::uint32_t prev = 0, all = 0xFFFFFFFFu;
    int x = 0;
    for (; x + 1 < img.width; ++x, p += 4, dst += 3) {
      std::uint32_t cur;
      std::memcpy(&cur, p, 4);
      all &= cur;
      std::uint32_t d = subBytes(cur, prev);
      std::memcpy(dst, &d, 4);
      prev = cur;
    }
    dst[0] = static_cast<std::uint8_t>(p[0] - static_cast<std::uint8_t>(prev));
    dst[1] = static_cast<std::uint8_t>(p[1] - static_cast<std::uint8_t>(prev >> 8));
    dst[2] = static_cast<std::uint8_t>(p[2] - static_cast<std::uint8_t>(prev >> 16));
    return (all >> 24) == 0xFF && p[3] == 0xFF;
  }
  std::uint8_t* s = scratch.data();
  for (int x = 0; x < img.width; ++x, p += 4, s += 4) {
    unsigned a = p[3];
    s[0] = straighten(p[0], a);
    s[1] = straighten(p[1], a);
    s[2] = straighten(p[2], a);
    s[3] = static_cast<std::uint8_t>(a);
  }
  const std::size_t n = static_cast<std::size_t>(img.width) * 4;
  s = scratch.data();
  for (std::size_t i = 0; i < 4 && i < n; ++i) dst[i] = s[i];
  for (std::size_t i = 4; i < n; ++i) dst[i] = static_cast<std::uint8_t>(s[i] - s[i - 4]);
  return true;
}

// Bits of deflate blocks of our own, least significant bit first, appended
// to a band's output.
class BitWriter {
 public:
  BitWriter(std::vector<std::uint8_t>& out, std::size_t& used) : out_(out), used_(used) {}
  void Put(std::uint32_t value, int bits) {
    buf_ |= static_cast<std::uint64_t>(value) << count_;
    count_ += bits;
    while (count_ >= 8) {
      byte(static_cast<std::uint8_t>(buf_));
      buf_ >>= 8;
      count_ -= 8;
    }
  }
  // A Huffman code goes out from its most significant bit.
  void Code(std::uint32_t code, int bits) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < bits; ++i) reversed |= ((code >> i) & 1u) << (bits - 1 - i);
    Put(reversed, bits);
  }
  // Up to the next byte boundary with zero bits.
  void Align() {
    if (count_ > 0) byte(static_cast<std::uint8_t>(buf_));
    buf_ = 0;
    count_ = 0;
  }

 private:
  void byte(std::uint8_t b) {
    if (used_ == out_.size()) out_.resize(out_.size() * 2 + 64);
    out_[used_++] = b;
  }
  std::vector<std::uint8_t>& out_;
  std::size_t& used_;
  std::uint64_t buf_ = 0;
  int count_ = 0;
};

// A run of rows that repeat the row before them, that long at least, is
// written as a block of our own instead of through zlib: each row takes the
// "Up" filter, which makes it a 2 and zeros, and the zeros are copies of the
// byte before, a match of two bits for every 258 of them. Shorter runs go
// through zlib, which finds such copies itself, only slower; each run taken
// costs a flush of zlib's stream and a new start of it.
constexpr std::size_t kMinRepeatBytes = 16 * 1024;
constexpr int kUpFilter = 2;

constexpr int kEndOfBlock = 256;
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The symbol (257..285) of a match length (3..258).
int lengthSymbol(unsigned length) {
  int i = 28;
  while (kLengthBase[i] > length) --i;
  return 257 + i;
}

// The lengths of a match run of n bytes (n >= 3): 258 each but for the last
// two, which never leave one or two bytes that no match can take.
template <class F>
void splitMatches(std::size_t n, F&& each) {
  while (n > 0) {
    unsigned m = static_cast<unsigned>(std::min<std::size_t>(n, 258));
    if (n > 258 && n - 258 < 3) m = static_cast<unsigned>(n - 3);
    each(m);
    n -= m;
  }
}

// Canonical Huffman codes from code lengths, as deflate defines them.
void canonicalCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  int count[16] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  int next[16] = {};
  for (int bits = 1, code = 0; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < n; ++i)
    if (lengths[i]) codes[i] = static_cast<std::uint16_t>(next[lengths[i]]++);
}

// Lengths of a complete prefix code for the symbols listed, the first the
// shortest: 1, 2, ..., k-1, k-1 bits (a single symbol gets 1 bit).
void completeLengths(const int* symbols, int k, std::uint8_t* lengths) {
  for (int i = 0; i < k; ++i) lengths[symbols[i]] = static_cast<std::uint8_t>(k == 1 ? 1 : std::min(i + 1, k - 1));
}

// A block, not the last, of count rows of rowBytes bytes that each repeat the
// row before (the "Up" filter and zeros), with Huffman codes of its own, then
// an empty stored block, so that the stream is on a byte boundary again.
void putRepeatedRows(BitWriter& bits, std::size_t rowBytes, std::size_t count) {
  // The symbols: the filter byte, a zero literal, the match lengths of a
  // row's zeros after the first one, the end of the block.
  const std::size_t zeros = rowBytes - 2;
  int used[8], k = 0;
  auto use = [&](int symbol) {
    for (int i = 0; i < k; ++i)
      if (used[i] == symbol) return;
    used[k++] = symbol;
  };
  if (zeros >= 3) splitMatches(zeros, [&](unsigned m) { use(lengthSymbol(m)); });
  use(kUpFilter);
  use(0);
  use(kEndOfBlock);
  std::uint8_t litLengths[286] = {};
  completeLengths(used, k, litLengths);
  int litCount = 257;
  for (int i = 0; i < k; ++i) litCount = std::max(litCount, used[i] + 1);
  // Two distance codes of one bit, a complete code: only the first
  // (distance 1) is used.
  std::uint8_t distLengths[2] = {1, 1};

  // The code lengths, run-length coded: 0..15 as they are, 17 for 3 to 10
  // zeros, 18 for 11 to 138 zeros.
  std::uint8_t all[288];
  const int n = litCount + 2;
  std::copy(litLengths, litLengths + litCount, all);
  all[litCount] = distLengths[0];
  all[litCount + 1] = distLengths[1];
  struct Item {
    std::uint8_t symbol, extra;
  };
  Item items[288];
  int itemCount = 0;
  for (int i = 0; i < n;) {
    int run = 1;
    if (all[i] == 0)
      while (i + run < n && all[i + run] == 0 && run < 138) ++run;
    if (run >= 11) {
      items[itemCount++] = {18, static_cast<std::uint8_t>(run - 11)};
    } else if (run >= 3) {
      items[itemCount++] = {17, static_cast<std::uint8_t>(run - 3)};
    } else {
      run = 1;
      items[itemCount++] = {all[i], 0};
    }
    i += run;
  }
  int clUsed[19], clk = 0;
  for (int i = 0; i < itemCount; ++i) {
    bool seen = false;
    for (int j = 0; j < clk; ++j) seen |= clUsed[j] == items[i].symbol;
    if (!seen) clUsed[clk++] = items[i].symbol;
  }
  std::uint8_t clLengths[19] = {};
  completeLengths(clUsed, clk, clLengths);
  std::uint16_t clCodes[19] = {}, litCodes[286] = {}, distCodes[2] = {};
  canonicalCodes(clLengths, 19, clCodes);
  canonicalCodes(litLengths, 286, litCodes);
  canonicalCodes(distLengths, 2, distCodes);
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int clCount = 19;
  while (clCount > 4 && clLengths[kOrder[clCount - 1]] == 0) --clCount;

  bits.Put(0, 1);  // not the last block
  bits.Put(2, 2);  // Huffman codes of its own
  bits.Put(static_cast<std::uint32_t>(litCount - 257), 5);
  bits.Put(2 - 1, 5);
  bits.Put(static_cast<std::uint32_t>(clCount - 4), 4);
  for (int i = 0; i < clCount; ++i) bits.Put(clLengths[kOrder[i]], 3);
  for (int i = 0; i < itemCount; ++i) {
    const Item& it = items[i];
    bits.Code(clCodes[it.symbol], clLengths[it.symbol]);
    if (it.symbol == 17) bits.Put(it.extra, 3);
    if (it.symbol == 18) bits.Put(it.extra, 7);
  }
  auto literal = [&](int symbol) { bits.Code(litCodes[symbol], litLengths[symbol]); };
  for (std::size_t row = 0; row < count; ++row) {
    literal(kUpFilter);
    literal(0);
    if (zeros < 3) {
      for (std::size_t i = 0; i < zeros; ++i) literal(0);
      continue;
    }
    splitMatches(zeros, [&](unsigned m) {
      int symbol = lengthSymbol(m);
      literal(symbol);
      bits.Put(m - kLengthBase[symbol - 257], kLengthExtra[symbol - 257]);
      bits.Code(distCodes[0], distLengths[0]);  // distance 1, no extra bits
    });
  }
  literal(kEndOfBlock);
  bits.Put(0, 3);  // a stored block, not the last, of no bytes
  bits.Align();
  bits.Put(0x0000, 16);
  bits.Put(0xFFFF, 16);
}

// The Adler-32 sum adler continued over count rows of rowBytes bytes that
// repeat the row before: the "Up" filter byte and zeros.
uLong addRepeatedRows(uLong adler, std::size_t rowBytes, std::size_t count) {
  constexpr std::uint64_t kBase = 65521;
  std::uint64_t s1 = adler & 0xFFFF, s2 = (adler >> 16) & 0xFFFF;
  const std::uint64_t bytes = rowBytes % kBase;
  for (std::size_t i = 0; i < count; ++i) {
    s1 = (s1 + kUpFilter) % kBase;   // the filter byte
    s2 = (s2 + bytes * s1) % kBase;  // it and the zeros after it
  }
  return static_cast<uLong>(s2 << 16 | s1);
}

bool sameRow(const Image& img, int a, int b) {
  const std::size_t n = static_cast<std::size_t>(img.width) * 4;
  return std::memcmp(img.pix.data() + n * a, img.pix.data() + n * b, n) == 0;
}

// Deflates one band. For RGB, a translucent pixel sets translucent and ends
// the band early, as does translucent set by another band.
void deflateBand(const Image& img, int channels, Band& band, std::atomic<bool>& translucent) {
  const std::size_t rowBytes = 1 + static_cast<std::size_t>(img.width) * channels;
  const int rowsPerChunk = static_cast<int>(std::max<std::size_t>(1, kChunkBytes / rowBytes));
  Workspace& ws = workspace();
  const std::size_t rawSize = rowBytes * static_cast<std::size_t>(std::min(rowsPerChunk, band.y1 - band.y0));
  if (ws.raw.size() < rawSize) ws.raw.resize(rawSize);
  if (channels == 4 && ws.scratch.size() < static_cast<std::size_t>(img.width) * 4)
    ws.scratch.resize(static_cast<std::size_t>(img.width) * 4);
  band.status = ws.start();
  if (band.status != Z_OK) return;
  z_stream& z = ws.z;
  std::uint8_t* raw = ws.raw.data();
  const std::size_t total = rowBytes * static_cast<std::size_t>(band.y1 - band.y0);
  // Room for a screen's usual ratio; it grows when a picture needs more.
  band.out.resize(total / 16 + 1024);
  std::size_t used = 0;
  BitWriter bits(band.out, used);
  int filled = 0;        // rows in raw, not yet given to zlib
  bool pending = false;  // zlib has taken rows since it last flushed

  // Gives zlib the rows in raw, then flushes as asked; false on a failure.
  auto feed = [&](int flush) {
    const std::size_t chunk = rowBytes * static_cast<std::size_t>(filled);
    band.adler = adler32(band.adler, raw, static_cast<uInt>(chunk));
    band.rawBytes += chunk;
    filled = 0;
    z.next_in = raw;
    z.avail_in = static_cast<uInt>(chunk);
    for (;;) {
      if (band.out.size() - used < 64) band.out.resize(band.out.size() * 2);
      z.next_out = band.out.data() + used;
      z.avail_out = static_cast<uInt>(band.out.size() - used);
      int r = deflate(&z, flush);
      used = band.out.size() - z.avail_out;
      if (r == Z_STREAM_ERROR) {
        band.status = r;
        // The stream is made anew for the next band.
        deflateEnd(&z);
        ws.ready = false;
        return false;
      }
      // Done with this input once it is all taken and, when flushing, once
      // deflate left room in the output (it has nothing more to give).
      if (z.avail_in == 0 && (flush == Z_NO_FLUSH || z.avail_out > 0) && (flush != Z_FINISH || r == Z_STREAM_END))
        break;
    }
    pending = flush == Z_NO_FLUSH;
    return true;
  };
  // Filters row y into raw; false when it is not opaque (RGB).
  auto add = [&](int y) {
    if (filled == rowsPerChunk && !feed(Z_NO_FLUSH)) return false;
    if (!filterRow(img, y, channels, raw + rowBytes * filled, ws.scratch)) {
      translucent.store(true, std::memory_order_relaxed);
      return false;
    }
    ++filled;
    return true;
  };

  for (int y = band.y0; y < band.y1;) {
    if (channels == 3 && translucent.load(std::memory_order_relaxed)) return;
    if (!add(y)) return;
    int same = 0;
    while (y + 1 + same < band.y1 && sameRow(img, y + 1 + same, y)) ++same;
    if (rowBytes * static_cast<std::size_t>(same) >= kMinRepeatBytes) {
      // Everything up to row y goes out and ends on a byte boundary, and
      // zlib starts anew after the repeated rows (its matches must not reach
      // across them).
      if (!feed(Z_SYNC_FLUSH)) return;
      band.status = deflateReset(&z);
      if (band.status != Z_OK) return;
      putRepeatedRows(bits, rowBytes, static_cast<std::size_t>(same));
      band.adler = addRepeatedRows(band.adler, rowBytes, static_cast<std::size_t>(same));
      band.rawBytes += rowBytes * static_cast<std::size_t>(same);
    } else {
      for (int i = 1; i <= same; ++i)
        if (!add(y + i)) return;
    }
    y += 1 + same;
  }
  // The last band ends the stream; any other ends on a byte boundary.
  if ((band.last || pending || filled > 0) && !feed(band.last ? Z_FINISH : Z_SYNC_FLUSH)) return;
  band.out.resize(used);
  band.status = Z_OK;
}

// The threads that deflate bands beside the caller: started for a large
// picture and kept while pictures follow one another (starting a thread for
// every picture would cost about as much as the band it deflates), ended
// once none has come for a while, since each idle thread holds memory.
constexpr std::chrono::milliseconds kBandThreadIdle{2000};

// Runs job(0) ... job(count - 1), each once, here and on up to helpers
// threads of the band pool, and returns once all have ended. Each taker
// claims the next band from a shared counter; a helper that starts after the
// last band was claimed finds nothing to do and touches nothing but the
// shared counter, which it holds, so the caller never waits for it.
void runBands(std::size_t count, unsigned helpers, const std::function<void(std::size_t)>& job) {
  static core::TaskPool* pool = new core::TaskPool(64, 0, kBandThreadIdle);  // lives as long as the process
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::size_t count = 0;
    const std::function<void(std::size_t)>* job = nullptr;  // used only by a taker of a band
    std::mutex mu;
    std::condition_variable cv;
    std::size_t done = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->count = count;
  shared->job = &job;
  auto take = [](Shared& s) {
    for (std::size_t i; (i = s.next.fetch_add(1)) < s.count;) {
      (*s.job)(i);
      std::lock_guard lock(s.mu);
      if (++s.done == s.count) s.cv.notify_all();
    }
  };
  for (unsigned h = 0; h < helpers && h + 1 < count; ++h)
    if (!pool->Run([shared, take] { take(*shared); })) break;  // no thread to be had: the rest runs here
  take(*shared);
  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, [&] { return shared->done == shared->count; });
}

// Bands of whole rows, at least kMinBandBytes each.
std::vector<Band> cutBands(const Image& img, int channels) {
  const std::size_t rowBytes = 1 + static_cast<std::size_t>(img.width) * channels;
  std::size_t rawTotal = rowBytes * static_cast<std::size_t>(img.height);
  std::size_t count = std::clamp<std::size_t>(rawTotal / kMinBandBytes, 1, kMaxBands);
  count = std::min<std::size_t>(count, static_cast<std::size_t>(img.height));
  std::vector<Band> bands(count);
  for (std::size_t i = 0; i < count; ++i) {
    bands[i].y0 = static_cast<int>(static_cast<std::int64_t>(img.height) * i / count);
    bands[i].y1 = static_cast<int>(static_cast<std::int64_t>(img.height) * (i + 1) / count);
    bands[i].last = i + 1 == count;
  }
  return bands;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// One chunk whose data is the given pieces end to end.
void putChunk(std::vector<std::uint8_t>& out, const char* type,
              std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> pieces) {
  std::size_t length = 0;
  for (const auto& [p, n] : pieces) length += n;
  put32(out, static_cast<std::uint32_t>(length));
  std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  for (const auto& [p, n] : pieces) out.insert(out.end(), p, p + n);
  uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

core::Error EncodePNG(const Image& img, std::vector<std::uint8_t>& png) {
  png.clear();
  if (img.width <= 0 || img.height <= 0 || std::uint64_t(img.width) * std::uint64_t(img.height) * 4 != img.pix.size())
    return core::Errorf("png: invalid picture of %d×%d pixels", img.width, img.height);
  // Written as RGB unless a band meets a pixel that is not opaque; then
  // again as RGBA.
  int channels = 3;
  std::vector<Band> bands;
  for (;;) {
    std::atomic<bool> translucent{false};
    bands = cutBands(img, channels);
    unsigned helpers = std::min(kMaxHelpers, std::max(1u, std::thread::hardware_concurrency()) - 1);
    runBands(bands.size(), helpers, [&](std::size_t i) { deflateBand(img, channels, bands[i], translucent); });
    if (channels == 4 || !translucent.load()) break;
    channels = 4;
  }
  uLong adler = 1;
  std::size_t data = 2 + 4;
  for (const Band& b : bands) {
    if (b.status != Z_OK) return core::Errorf("png: deflate failed (%d)", b.status);
    if (b.rawBytes > 0x7FFFFFFF) return core::Error::New("png: the picture is too large");
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.rawBytes));
    data += b.out.size();
  }

  png.reserve(8 + 25 + data + 12 * (data / kMaxChunkData + bands.size() + 1) + 12);
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.insert(png.end(), signature, signature + 8);
  std::uint8_t header[13];
  auto be32 = [](std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
  };
  be32(header, static_cast<std::uint32_t>(img.width));
  be32(header + 4, static_cast<std::uint32_t>(img.height));
  header[8] = 8;                          // bits a channel
  header[9] = channels == 3 ? 2 : 6;      // RGB or RGBA
  header[10] = header[11] = header[12] = 0;  // deflate, filters of method 0, no interlace
  putChunk(png, "IHDR", {{header, sizeof header}});

  // The zlib stream: its header (deflate with a 32 KiB window, fastest
  // level), the bands, and the Adler-32 of all filtered bytes; one IDAT a
  // band, the header in the first and the sum in the last.
  static const std::uint8_t zlibHeader[2] = {0x78, 0x01};
  std::uint8_t sum[4];
  be32(sum, static_cast<std::uint32_t>(adler));
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const std::vector<std::uint8_t>& out = bands[i].out;
    std::size_t off = 0;
    do {
      std::size_t n = std::min(out.size() - off, kMaxChunkData);
      bool first = i == 0 && off == 0, last = i + 1 == bands.size() && off + n == out.size();
      putChunk(png, "IDAT", {{zlibHeader, first ? 2u : 0u}, {out.data() + off, n}, {sum, last ? 4u : 0u}});
      off += n;
    } while (off < out.size());
  }
  putChunk(png, "IEND", {});
  return {};
}

}  // namespace korvel::win32
