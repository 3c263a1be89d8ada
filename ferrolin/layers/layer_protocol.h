// The steps every layer of the runtime shares with the builder and the net:
// guarded reads of a description line, the bind step with its messages, the
// parameter check's report, constant folding, the typed dispatch of Forward
// and the fixed-point write (scale by 2^F, RoundHalfUp, saturate).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/core/status.h"
#include "ferrolin/core/text_cursor.h"

namespace ferrolin {

// Reads one line word by word; a read past the line's end leaves the member
// as it was, so a short line keeps the constructor defaults.
class LineReader {
 public:
  explicit LineReader(const std::string& line) : line_(line), cursor_(line_) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool HasMore() { return cursor_.HasMore(); }
  // True when a word was read into *out.
  bool Word(std::string* out);
  bool Int(std::int32_t* out);
  bool Flag(bool* out);
  std::string NextWord() { return cursor_.ReadWord(); }
  // Reads a number whether or not words remain (0 when none does).
  std::int32_t NextInt() { return cursor_.ReadInt(); }

 private:
  const std::string line_;
  TextCursor cursor_;
};

// The most bottoms a list on one line may name.
constexpr std::int32_t kMaxListedBottoms = 4096;

// Reads a count and that many names; a name missing from the line repeats
// the one before it (empty for the first). False, with no names, when the
// count is negative or above kMaxListedBottoms.
bool ReadNameList(LineReader& line, std::vector<std::string>* names);

// Reads a count and that many pairs of a top name and its fraction length,
// each name adding a new empty blob; a missing name ends the list and a
// missing fraction length adds none. False when the count is negative or
// above kMaxListedBottoms.
bool ReadTopList(LineReader& line, std::vector<std::string>* names, std::vector<std::int32_t>* fls,
                 std::vector<std::unique_ptr<Blob>>* tops);

// The wording of a missing bottom in each layer family.
enum class BindMessage {
  kPlain,        // "Can not find layer name = %s !!!"
  kNamed,        // "%s can not find layer name = %s !!!"
  kBottomError,  // "%s bottom error name = %s"
  kOperator,     // "Layer %s cannot find bottom: %s"
  kConcat,       // "%s concat bottom error name = %s"
  kConcat2,      // "%s concat2 bottom error name = %s"
};

// Looks up each name followed by "_output". The first missing one prints the
// family's message and answers 3; the bottoms found before it stay bound.
Status BindBottoms(const StoreHolder& store, BindMessage message, const std::string& layer,
                   const std::vector<std::string>& names, std::vector<Blob*>* bottoms);
Status BindBottom(const StoreHolder& store, BindMessage message, const std::string& layer,
                  const std::string& name, Blob** bottom);
// The bottoms of a line that listed them with a count: 4, after
// "%s <kind> bottom count error", when the count was refused or is 0.
Status BindListedBottoms(const StoreHolder& store, BindMessage message, const char* kind,
                         const std::string& layer, bool count_ok,
                         const std::vector<std::string>& names, std::vector<Blob*>* bottoms);

// Every bottom owns a buffer its producer filled at build time.
bool AllConstant(std::initializer_list<const Blob*> bottoms);
bool AllConstant(const std::vector<Blob*>& bottoms);

struct ParamCheck {
  bool ok;
  const char* text;
};
// Prints "%s parameters error in %s" for the first failed check; false then.
bool ReportParamChecks(const std::string& layer, const std::vector<ParamCheck>& checks);

// A record of n h w c raw little-endian floats (the layout of these models
// whatever the storage mode) starting *consumed bytes into the layer's
// weights, copied into a new float blob; *consumed moves past it. 4 when the
// record does not fit in the buffer.
Status ReadRawFloats(WeightView weights, std::int64_t* consumed, std::int32_t n, std::int32_t h,
                     std::int32_t w, std::int32_t c, std::unique_ptr<Blob>* out);

// 2^e as a float (0 or infinity beyond the float range).
inline float Pow2(std::int32_t e) { return std::ldexp(1.0f, e); }

// Fixed-point limits: int16 results stop at 2047, not 32767.
template <typename T>
constexpr std::int32_t kFixedMax = sizeof(T) == 1 ? 127 : 2047;
template <typename T>
constexpr std::int32_t kFixedMin = sizeof(T) == 1 ? -128 : -2047;

// RoundHalfUp of a value already in the top's scale, saturated to T's range.
template <typename T>
inline T WriteFixed(float scaled) {
  std::int32_t r = RoundHalfUp(scaled);
  if (r > kFixedMax<T>) r = kFixedMax<T>;
  if (r < kFixedMin<T>) r = kFixedMin<T>;
  return static_cast<T>(r);
}

// A fixed-point value moved by d fraction bits: left shifts saturate, right
// shifts round half up.
template <typename T>
inline T ShiftFixed(std::int32_t t, std::int32_t d) {
  if (d >= 0) {
    const std::int64_t v = d >= 32 ? (t == 0 ? 0 : (t > 0 ? INT64_MAX : INT64_MIN))
                                   : static_cast<std::int64_t>(t) * (std::int64_t{1} << d);
    if (v > kFixedMax<T>) return static_cast<T>(kFixedMax<T>);
    if (v < kFixedMin<T>) return static_cast<T>(kFixedMin<T>);
    return static_cast<T>(v);
  }
  if (d <= -32) return static_cast<T>(t < 0 ? -1 : 0);
  const std::int64_t half = std::int64_t{1} << (-d - 1);
  return static_cast<T>((static_cast<std::int64_t>(t) + half) >> -d);
}

// Moves n values of a bottom with fraction length f to a top with f + d:
// bytes when d is 0, floats by 2^d, int8/int16 by ShiftFixed.
template <typename T>
void MoveFixedRun(const T* in, T* out, std::int64_t n, std::int32_t d) {
  if (d == 0) {
    if (n > 0) std::memcpy(out, in, sizeof(T) * static_cast<size_t>(n));
  } else if constexpr (std::is_same_v<T, float>) {
    const float scale = Pow2(d);
    for (std::int64_t k = 0; k < n; ++k) out[k] = in[k] * scale;
  } else {
    for (std::int64_t k = 0; k < n; ++k) out[k] = ShiftFixed<T>(in[k], d);
  }
}

// Bytes rounded up to the 32-byte boundary of the next top.
inline std::int64_t Align32(std::int64_t bytes) { return (bytes + 31) / 32 * 32; }

// The arena bytes of tops laid back to back, each on a 32-byte boundary
// (0 beyond a blob's size), and their places from `data` on.
std::int32_t TopListBytes(const std::vector<std::unique_ptr<Blob>>& tops);
void PlaceTopList(const std::vector<std::unique_ptr<Blob>>& tops, void* data);

// Runs f with a value of the element type that `type` names (1 int8, 2 int16,
// 4 float); any other type answers `otherwise` without calling f.
template <class F>
Status DispatchType(std::int32_t type, Status otherwise, F&& f) {
  switch (type) {
    case 1: return f(std::int8_t{});
    case 2: return f(std::int16_t{});
    case 4: return f(float{});
    default: return otherwise;
  }
}

// The real value scale of a bottom's elements: 2^-F for integer data and for
// float data that carries integer values (a converted element size other
// than 4); 1 for plain floats.
float InputScale(const Blob& bottom);

// Writes g(x) for every x of the bottom (x = stored value x in_scale) into
// the top: as a float when top_type is 4, else as RoundHalfUp(g x out_scale)
// saturated to the top type. Another bottom or top type answers 2 and writes
// nothing. The bottom is only read.
template <class G>
Status MapElements(const Blob& bottom, float in_scale, Blob* top, std::int32_t top_type,
                   float out_scale, G g) {
  const std::int32_t n = bottom.Count();
  if (top->Count() < n || bottom.Data() == nullptr || top->Data() == nullptr) {
    return n == 0 ? kOk : kMemoryMissing;
  }
  return DispatchType(bottom.DataType(), kTypeMismatch, [&](auto in_tag) {
    using In = decltype(in_tag);
    const In* x = bottom.DataAs<In>();
    return DispatchType(top_type, kTypeMismatch, [&](auto out_tag) {
      using Out = decltype(out_tag);
      Out* y = top->DataAs<Out>();
      for (std::int32_t i = 0; i < n; ++i) {
        const float v = g(static_cast<float>(x[i]) * in_scale);
        if constexpr (std::is_same_v<Out, float>) {
          y[i] = v;
        } else {
          y[i] = WriteFixed<Out>(v * out_scale);
        }
      }
      return kOk;
    });
  });
}

}  // namespace ferrolin
