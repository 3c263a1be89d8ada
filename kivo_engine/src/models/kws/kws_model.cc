/*
 * Spots keywords in an audio stream that Forward takes one chunk per call. Init and the path
 * constructor both end in Configure, which builds the spectrum, mel bank, network and tables and
 * has to succeed before Forward will run. Forward turns buffered samples into log-mel frames,
 * subtracts a running mean, splices neighbouring frames and passes one splice in three to
 * Evaluate, whose normalised network output goes to KeywordSet::Decode. Keyword tables come from
 * the pack or from SetKeywords, and both go through KeywordSet::Parse. A hit clears the network
 * and context state but leaves the running mean and the chunk count, so listening goes on without
 * a new collecting period.
 */
#include "kivo_engine/src/models/kws/kws_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "kivo_engine/src/common/byte_reader.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/kws/kws_resource.h"
#include "kivo_engine/src/models/model_file.h"

namespace kivo {

namespace {

// Tensor data types as Forward and WriteOutputs use them: float for audio and scores, int for the
// one-hot row, text for a keyword list coming in or the fired keyword going out.
constexpr int kFloatType = 0;
constexpr int kIntType = 1;
constexpr int kTextType = 4;
constexpr int kKeywordTableReserved = 500;

// Splits on runs of whitespace, so doubled spaces and a trailing carriage return disappear and a
// blank line gives an empty list.
std::vector<std::string> Tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> tokens;
  std::string token;
  while (in >> token) tokens.push_back(token);
  return tokens;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Length of the UTF-8 character whose lead byte is c; other bytes count as one.
size_t Utf8Length(unsigned char c) {
  // The lead byte's high bits give the length: 0xE4 & 0xF0 is 0xE0, so 3 bytes. A stray
  // continuation byte falls through to 1, so Segment still moves forward on malformed text.
  if ((c & 0x80) == 0) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// Low byte first, as the u16 reader in Parse expects: 500 becomes F4 01.
void AppendU16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

Tensor FloatTensor(const std::vector<float>& values) {
  return Tensor(TensorDims::FromVector({static_cast<int64_t>(values.size())}), kFloatType,
                values.data());
}

}  // namespace

// ---------------------------------------------------------------- keywords

KeywordEntry::KeywordEntry(std::string keyword, std::vector<uint16_t> ids)
    : text(std::move(keyword)), units(std::move(ids)) {
  // Default threshold by length, compared with the mean log posterior per unit: seven or more
  // units get the looser -1.5. SetKeywords replaces it when the list gives a number.
  threshold = units.size() > 6 ? -1.5f : -0.6f;
  const size_t cells = static_cast<size_t>(Rows()) * units.size();
  scores.assign(cells, 0.0f);
  back_pointers.assign(cells, 0);
}

// Going back to row 0 is what restarts the search: Step reads only rows below position, and it has
// rewritten those since the restart.
void KeywordEntry::ResetHistory() {
  position = 0;
  std::fill(scores.begin(), scores.end(), 0.0f);
}

float KeywordEntry::Step(const float* posteriors) {
  const int n = static_cast<int>(units.size());
  const int t = position;
  // Each unit may lie up to kGap rows after the one before, so no path reaches back further than
  // (n - 1) * kGap rows.
  const int history_rows = (n - 1) * kGap;
  float* row = &scores[size_t(t) * n];
  row[0] = posteriors[units[0]];
  for (int i = 1; i < n; ++i) {
    // Stays in place when no earlier row exists, as at t = 0. Even divided by 255 units it is
    // about -39, so an incomplete path stays below the built-in thresholds.
    float best = -10000.0f;
    for (int j = std::max(0, t - kGap); j < t; ++j) {
      const float s = scores[size_t(j) * n + i - 1];
      if (s > best) {
        best = s;
        back_pointers[size_t(t) * n + i] = static_cast<uint16_t>(j);
      }
    }
    row[i] = best + posteriors[units[i]];
  }
  const float result = row[n - 1] / static_cast<float>(n);
  // While the table fills, position moves down. After that it stays on the last history row and
  // the rows slide up beneath it. A one-unit keyword has no history and rewrites row 0 at each
  // step.
  if (t < history_rows - 1) {
    ++position;
  } else if (history_rows > 0) {
    const size_t moved = size_t(history_rows) * n;
    std::memmove(scores.data(), scores.data() + n, moved * sizeof(float));
    std::memmove(back_pointers.data(), back_pointers.data() + n, moved * sizeof(uint16_t));
    // Back pointers are row numbers, so they drop by one along with the rows. Those at 0 stay
    // there, since a uint16_t would wrap to 65535.
    for (size_t k = 0; k < moved; ++k) {
      if (back_pointers[k] != 0) --back_pointers[k];
    }
  }
  return result;
}

// Table layout, little-endian: u16 count, u16 reserved, then per keyword a u8 unit count, the u16
// unit ids, a u8 text length and the text bytes. One keyword "GO" with unit 5 and reserved 500 is
// 01 00 F4 01 01 05 00 02 47 4F. Returns null with *error set when the table is refused; bytes
// after the last counted keyword are ignored.
std::unique_ptr<KeywordSet> KeywordSet::Parse(const std::string& table, int num_posteriors,
                                              std::string* error) {
  ByteReader r(table.data(), table.size());
  const auto u8 = [&r](uint32_t& v) {
    if (r.remaining() < 1) return false;
    v = *r.current();
    return r.Skip(1);
  };
  const auto u16 = [&r](uint32_t& v) {
    if (r.remaining() < 2) return false;
    v = uint32_t{r.current()[0]} | (uint32_t{r.current()[1]} << 8);
    return r.Skip(2);
  };
  uint32_t count = 0, reserved = 0;
  if (!u16(count) || !u16(reserved)) {
    *error = "keyword table header is short";
    return nullptr;
  }
  auto set = std::make_unique<KeywordSet>();
  set->reserved = static_cast<uint16_t>(reserved);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t n = 0, len = 0;
    // Running out of bytes here only ends the loop; the count comparison below reports it.
    if (!u8(n)) break;
    // Step reads units[0] and divides by the unit count, so an entry without units must not get
    // through.
    if (n == 0) {
      *error = "keyword " + std::to_string(k) + " has no units";
      return nullptr;
    }
    std::vector<uint16_t> units(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t id = 0;
      if (!u16(id)) break;
      // Step indexes the network output with these ids unchecked, so this test is what keeps it
      // within bounds.
      if (static_cast<int64_t>(id) >= num_posteriors) {
        *error = "keyword " + std::to_string(k) + " names unit " + std::to_string(id) +
                 " of a network with " + std::to_string(num_posteriors) + " outputs";
        return nullptr;
      }
      units[i] = static_cast<uint16_t>(id);
    }
    if (!u8(len) || len > r.remaining()) {
      *error = "keyword " + std::to_string(k) + " is cut short";
      return nullptr;
    }
    std::string text(reinterpret_cast<const char*>(r.current()), len);
    r.Skip(len);
    set->entries.emplace_back(std::move(text), std::move(units));
  }
  if (set->entries.size() != count) {
    *error = "keyword table holds fewer keywords than its count";
    return nullptr;
  }
  if (set->entries.empty()) {
    *error = "keyword list is empty";
    return nullptr;
  }
  return set;
}

// Steps every keyword, even after one has fired, so that all histories stay on the same time step.
// If several pass their thresholds at once, the last in the list is returned, and each of them
// restarts its own history.
int KeywordSet::Decode(const float* posteriors, bool already_fired) {
  ++steps;
  int fired = -1;
  for (size_t k = 0; k < entries.size(); ++k) {
    KeywordEntry& e = entries[k];
    const float x = e.Step(posteriors);
    // Once a hit has occurred in the current Forward call the scores are frozen, so the caller
    // sees the values of the step that fired, not those of later windows.
    if (!already_fired) e.current_score = x;
    if (x > e.threshold) {
      e.ResetHistory();
      fired = static_cast<int>(k);
    }
  }
  return fired;
}

// ------------------------------------------------------------------- model

const char* KwsModel::BuiltInKeywords(int kws_mode) {
  // The lists use the format SetKeywords reads: a keyword, whitespace, a threshold. The first two
  // modes share phrases, as characters and as toned syllables joined by hyphens; a mode other than
  // 0 or 1 gets the English list.
  static const char* const kCharacters =
      "今天天气怎么样 -1.53\n北京天气 -1.55\n今天冷不冷 -1.57\n现在几点 -1.51\n"
      "现在几点了 -1.56\n帮我看看时间 -1.54\n告诉我时间 -1.58\n你叫什么名字 -2.71\n"
      "你的名字是什么 -1.52\n你好 -0.72\n你好呀 -0.79\n再见 -0.81\n你是谁 -1.86\n"
      "你会干什么呀 -1.55\n你都会什么 -1.52\n你有什么功能 -1.56\n现在是几点啦 -1.59\n"
      "帮我看下时间 -1.51\n今天温度怎么样 -1.54\n";
  static const char* const kPinyin =
      "jin1-tian1-tian1-qi4-zen3-me5-yang4 -1.53\nbei3-jing1-tian1-qi4 -1.55\n"
      "jin1-tian1-leng3-bu4-leng3 -1.57\nxian4-zai4-ji3-dian3 -1.51\n"
      "xian4-zai4-ji3-dian3-le5 -1.56\nbang1-wo3-kan4-kan5-shi2-jian1 -1.54\n"
      "gao4-su4-wo3-shi2-jian1  -1.58\nni3-jiao4-shen2-me5-ming2-zi5 -2.71\n"
      "ni3-de5-ming2-zi5-shi4-shen2-me5 -1.52\nni3-hao3 -0.72\nni3-hao3-ya5 -0.79\n"
      "zai4-jian4 -0.81\nni3-shi4-shui2 -1.86\nni3-hui4-gan4-shen2-me5-ya5 -1.55\n"
      "ni3-dou1-hui4-shen2-me5 -1.52\nni3-you3-shen2-me5-gong1-neng2 -1.56\n"
      "xian4-zai4-shi4-ji3-dian3-la5 -1.59\nbang1-wo3-kan4-xia4-shi2-jian1 -1.51\n"
      "jin1-tian1-wen1-du4-zen3-me5-yang4 -1.54\n";
  static const char* const kEnglish =
      "AMAZING -6\nFANTASTIC -6\nHOORAY -6\nOH-YEAH -6\nGO -6\nSTOP -6\n";
  if (kws_mode == 0) return kCharacters;
  if (kws_mode == 1) return kPinyin;
  return kEnglish;
}

int KwsModel::Init(const SubmodelPack& pack) {
  BasicModel::Init(pack);
  std::shared_ptr<ParamParser> params = params_;
  // Without parsed parameters the settings below are read from a default set.
  if (!params) {
    params = std::make_shared<ParamParser>();
    params->LoadDefault();
  }
  Settings settings;
  const int sr = params->GetInt("sample_rate", 16000);
  if (sr != 16000) return kKwsBadSettings;
  settings.sample_rate = sr;
  settings.fft_len = params->GetInt("fft_len", sr / 100 * 25);
  settings.window_len = params->GetInt("window_len", sr / 100 * 25);
  settings.frame_shift = params->GetInt("frame_shift", sr / 1000 * 10);
  const float dither = params->GetFloat("dither", 0.0f);
  const float preemph = params->GetFloat("preemph_coeff", 0.97f);
  const bool remove_dc = params->GetBool("remove_dc_offset", true);
  const int window_type = params->GetInt("window_type", 2);
  settings.frame_options = FrameOptions(dither, preemph, remove_dc, window_type, 0.0f);
  settings.mel_dim = params->GetInt("mel_dim", 40);
  settings.fmin = params->GetFloat("fmin", 0.0f);
  settings.fmax = params->GetFloat("fmax", 8000.0f);
  settings.mel_bank_mode = params->GetInt("mel_bank_mode", 2);
  settings.norm = params->GetBool("norm", false);
  settings.hz_domain = params->GetBool("hz_domain", false);
  settings.auto_res = params->GetBool("auto_res", false);
  settings.enable_packed = params->GetBool("enable_packed", false);
  settings.compressed_bit = params->GetInt("compressed_bit", 0);
  params->GetInt("cmn_window", 10000);
  settings.min_window = params->GetInt("min_window", 100);
  settings.kws_mode = params->GetInt("kws_mode", 0);
  params->GetString("input_node_name", "feature");
  params->GetString("output_node_name", "out");
  const int status = Configure(settings, pack);
  // Configure can fail after the network has loaded, for example on a short model_trans.
  // SetKeywords and Forward take a non-null net_ as the sign of a usable model, so it must not
  // survive a failure.
  if (status != 0) net_.reset();
  return status;
}

KwsModel::KwsModel(const std::string& path, std::vector<std::string> /*input_names*/,
                   std::vector<std::string> /*output_names*/, int fft_len, int frame_shift,
                   int window_len, int sample_rate, int mel_dim, float fmin, float fmax,
                   int mel_bank_mode, bool norm, bool hz_domain, const FrameOptions& frame_options,
                   bool auto_res, int kws_mode, bool enable_packed, int compressed_bit,
                   int /*cmn_window*/, int min_window) {
  Settings settings;
  settings.fft_len = fft_len;
  settings.frame_shift = frame_shift;
  settings.window_len = window_len;
  settings.sample_rate = sample_rate;
  settings.mel_dim = mel_dim;
  settings.fmin = fmin;
  settings.fmax = fmax;
  settings.mel_bank_mode = mel_bank_mode;
  settings.norm = norm;
  settings.hz_domain = hz_domain;
  settings.frame_options = frame_options;
  settings.auto_res = auto_res;
  settings.kws_mode = kws_mode;
  settings.enable_packed = enable_packed;
  settings.compressed_bit = compressed_bit;
  settings.min_window = min_window;
  // The pack's own network and tables; no model XML is read. A model that
  // did not configure keeps no network, which every Forward reports.
  ReadModelFilePack(path, [this, &settings](const SubmodelPack& model) {
    if (Configure(settings, model) != 0) net_.reset();
  });
}

// Builds all state from the settings and the pack, cheapest checks first. The network comes before
// the keywords because its output size bounds the unit ids. On failure the members may be half
// replaced, which is why both callers then drop net_.
int KwsModel::Configure(const Settings& settings, const SubmodelPack& pack) {
  auto_res_ = settings.auto_res;
  min_window_ = settings.min_window;
  kws_mode_ = settings.kws_mode;
  const int fft_len = settings.fft_len;
  const int window_len = settings.window_len;
  const int frame_shift = settings.frame_shift;
  const int mel_dim = settings.mel_dim;
  const int window_type = settings.frame_options.window_type;

  // Each frame is taken from the start of the 480 buffered samples.
  if (window_len <= 0 || window_len > kBufferedSamples) {
    KIVO_LOG(kLogError) << "KwsModel: window_len " << window_len << " is outside 1 to "
                        << kBufferedSamples << ", the samples buffered per frame\n";
    return kKwsBadSettings;
  }
  if (mel_dim != kFeatureDim) {
    KIVO_LOG(kLogError) << "KwsModel: mel_dim " << mel_dim << " is not " << kFeatureDim << "\n";
    return kKwsBadSettings;
  }
  // Forward evaluates splices centred on frames 0, 3, 6 and so on. With 100 the first window
  // covers centres 0 to 93, and the rolling context continues with 96 at chunk 104. With 101,
  // chunk 104 would be the one that handles the first window, and centre 96 would never be
  // evaluated.
  if (min_window_ < kSplice - 4 || (min_window_ - 4) % 3 != 0 || min_window_ > 100000) {
    KIVO_LOG(kLogError) << "KwsModel: min_window " << min_window_
                        << " must be at least 7, at most 100000, and leave min_window - 4 a "
                           "multiple of 3\n";
    return kKwsBadSettings;
  }

  spectrum_ = std::make_unique<SpectrumProcessor>(fft_len, frame_shift, window_len, 2,
                                                  window_type, false, &settings.frame_options);
  if (!spectrum_->spectrum().valid()) {
    KIVO_LOG(kLogError) << "KwsModel: fft_len " << fft_len << " and window_len " << window_len
                        << " give no spectrum\n";
    return kKwsBadSettings;
  }
  const int bins = spectrum_->NumBins();
  // 2 * bins - 2 recovers the transform length from the bin count, for example 257 bins give 512,
  // so the mel bank matches the spectrum actually produced.
  mel_ = std::make_unique<MelSpectrum>(settings.sample_rate, 2 * bins - 2, frame_shift, window_len,
                                       2, window_type, mel_dim, settings.fmin, settings.fmax,
                                       settings.mel_bank_mode, settings.norm, settings.hz_domain,
                                       0);
  power_ = MatrixFloat(1, bins);
  // A trial frame shows whether the mel settings yield one row of kFeatureDim bands before audio
  // arrives; ComputeFrame reads that many without checking.
  mel_->ComputeFrame(power_);
  if (mel_->Output().NumRows() != 1 || mel_->Output().NumCols() != kFeatureDim) {
    KIVO_LOG(kLogError) << "KwsModel: the mel bank settings give no " << kFeatureDim
                        << "-band frame\n";
    return kKwsBadSettings;
  }

  const std::string blob = pack.GetFile("model");
  std::string why;
  net_ = KwsNet::Load(blob.data(), blob.size(), KwsNet::kSigned, settings.compressed_bit, &why);
  if (!net_) {
    KIVO_LOG(kLogError) << "KwsModel: keyword network unusable: " << why << "\n";
    return kKwsBadSettings;
  }
  if (net_->input_dim() != kSplicedDim || net_->scratch_size() < net_->MaxDim()) {
    KIVO_LOG(kLogError) << "KwsModel: keyword network takes " << net_->input_dim()
                        << " inputs, not " << kSplicedDim << "\n";
    net_.reset();
    return kKwsBadSettings;
  }
  state_ = std::make_unique<KwsNetState>(*net_);
  history_.assign(net_->HistoryBytes(), 0);
  net_in_.assign(kSplicedDim, 0.0f);
  net_out_.assign(size_t(net_->output_dim()), 0.0f);

  const std::string trans = pack.GetFile("model_trans");
  // model_trans holds kSplicedDim floats to add, then kSplicedDim floats to multiply by. Bytes
  // beyond those are ignored.
  if (trans.size() < 2 * kSplicedDim * sizeof(float)) {
    KIVO_LOG(kLogError) << "KwsModel: model_trans holds " << trans.size() << " bytes, not "
                        << 2 * kSplicedDim * sizeof(float) << "\n";
    return kKwsBadSettings;
  }
  shift_.resize(kSplicedDim);
  scale_.resize(kSplicedDim);
  std::memcpy(shift_.data(), trans.data(), kSplicedDim * sizeof(float));
  std::memcpy(scale_.data(), trans.data() + kSplicedDim * sizeof(float),
              kSplicedDim * sizeof(float));

  // A repeated Init must not keep keywords, units or thresholds from the previous pack.
  keywords_.reset();
  unit_table_.clear();
  lexicon_.clear();
  thresholds_.clear();
  // With auto_res the keywords stay null until a text call, or the first audio call, supplies a
  // list. Otherwise the pack's table is used with the default thresholds, and the lexicon stays
  // empty, so a later SetKeywords finds no units and is refused.
  if (auto_res_) {
    const int status = BuildLexicon(pack, settings.enable_packed);
    if (status != 0) return status;
  } else {
    keywords_ = KeywordSet::Parse(pack.GetFile("model_cmds"), net_->output_dim(), &why);
    if (!keywords_) {
      KIVO_LOG(kLogError) << "KwsModel: model_cmds unusable: " << why << "\n";
      return kKwsBadSettings;
    }
  }

  first_window_.assign(size_t(min_window_) * kFeatureDim, 0.0f);
  context_.assign(kSplicedDim, 0.0f);
  mean_acc_.assign(kFeatureDim, 0.0f);
  frame_.assign(kFeatureDim, 0.0f);
  spliced_.assign(size_t((min_window_ - 4) / 3) * kSplicedDim, 0.0f);
  samples_.assign(size_t(std::max(fft_len / 2 + kBufferedSamples, std::max(fft_len, window_len))),
                  0.0f);
  // Restarts the collecting period: Forward derives its phase from these two counters.
  fill_ = 0;
  chunks_ = 0;
  return 0;
}

// Fills unit_table_ (unit name to id) and lexicon_ (word to unit ids). The units must be read
// first, because the dictionary lines are translated through them.
int KwsModel::BuildLexicon(const SubmodelPack& pack, bool packed) {
  // Any other mode leaves the lexicon empty without failing here; SetKeywords then finds no units
  // for its keywords.
  if (kws_mode_ < 0 || kws_mode_ > 2) return 0;
  std::string dict = pack.GetFile(kws_mode_ == 1 ? "model_pinyin" : "model_dict");
  std::string units = pack.GetFile("model_bpe");
  if (packed) {
    std::string text;
    if (UnpackResource(dict, &text) != 0) return kKwsBadSettings;
    dict.swap(text);
    if (UnpackResource(units, &text) != 0) return kKwsBadSettings;
    units.swap(text);
  }
  for (const std::string& line : Lines(units)) {
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.size() < 2) continue;  // blank lines and bare names carry no id
    char* end = nullptr;
    const long id = std::strtol(tokens[1].c_str(), &end, 10);
    // A trailing character, as in "12a", leaves *end non-zero. A number too large for long comes
    // back as its limit and fails the range test. Ids must fit the uint16_t sequences.
    if (*end != '\0' || id < 0 || id > 65535) {
      KIVO_LOG(kLogError) << "KwsModel: unit " << tokens[0] << " has id " << tokens[1]
                          << ", not one of 0 to 65535\n";
      return kKwsBadSettings;
    }
    unit_table_[tokens[0]] = static_cast<int>(id);
  }
  for (const std::string& line : Lines(dict)) {
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.empty()) continue;
    std::vector<uint16_t>& sequence = lexicon_[tokens[0]];
    // When a word is listed twice, its later line replaces the earlier one.
    sequence.clear();
    for (size_t i = 1; i < tokens.size(); ++i) {
      // A unit missing from the table counts as id 0 and joins it.
      sequence.push_back(static_cast<uint16_t>(unit_table_[tokens[i]]));
    }
  }
  return 0;
}

bool KwsModel::Segment(const std::string& keyword, std::vector<uint16_t>* units,
                       std::string* why) {
  std::string spaced = keyword;
  // Hyphens become spaces so that Tokens can later split "ni3-hao3" into two lexicon words.
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::vector<std::string> segments;
  if (kws_mode_ == 0) {
    // Greedy matching: the segment grows while the lexicon holds it plus the next character. If
    // the lexicon has 今天 and 天气 but not 今天天, 今天天气 splits into those two words. A three-character
    // word is reached only if its first two characters are also an entry. A space forms a segment
    // of its own, which Tokens later drops.
    std::string segment;
    for (size_t at = 0; at < spaced.size();) {
      const size_t len = std::min(Utf8Length(static_cast<unsigned char>(spaced[at])),
                                  spaced.size() - at);
      const std::string ch = spaced.substr(at, len);
      at += len;
      if (segment.empty()) {
        segment = ch;
      } else if (lexicon_.count(segment + ch)) {
        segment += ch;
      } else {
        segments.push_back(segment);
        segment = ch;
      }
    }
    if (!segment.empty()) segments.push_back(segment);
  } else {
    segments.push_back(spaced);
  }
  units->clear();
  for (const std::string& segment : segments) {
    for (const std::string& token : Tokens(segment)) {
      // A word the lexicon lacks contributes nothing (and joins it empty).
      const std::vector<uint16_t>& sequence = lexicon_[token];
      units->insert(units->end(), sequence.begin(), sequence.end());
    }
  }
  if (units->empty()) {
    *why = "keyword \"" + keyword + "\" yields no units";
    return false;
  }
  // The table stores the unit count in one byte.
  if (units->size() > 255) {
    *why = "keyword \"" + keyword + "\" yields " + std::to_string(units->size()) +
           " units, more than 255";
    return false;
  }
  return true;
}

// Replaces the keyword list with one keyword per line, each with an optional threshold. The lines
// are encoded as a table and read back by Parse, so they pass the same unit checks as a pack's own
// table. The current set stays in use until the new one has been accepted; empty text is refused.
int KwsModel::SetKeywords(const std::string& text) {
  if (!net_) return kKwsBadSettings;
  std::vector<std::string> keywords;
  for (const std::string& line : Lines(text)) {
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.empty()) continue;
    float threshold = kNoThreshold;
    // A threshold is read only from a line of exactly two tokens. Otherwise, or if the second is
    // no finite number, the entry keeps its length-based default.
    if (tokens.size() == 2) {
      char* end = nullptr;
      const float value = std::strtof(tokens[1].c_str(), &end);
      if (end != tokens[1].c_str() && std::isfinite(value)) threshold = value;
    }
    // Keyed by text, so a keyword listed twice yields two entries that share the later threshold.
    thresholds_[tokens[0]] = threshold;
    keywords.push_back(tokens[0]);
  }
  std::string why;
  std::string table;
  if (keywords.size() > 65535) why = "more than 65535 keywords";
  AppendU16(table, static_cast<uint32_t>(keywords.size()));
  AppendU16(table, kKeywordTableReserved);
  for (size_t k = 0; k < keywords.size() && why.empty(); ++k) {
    std::vector<uint16_t> units;
    if (keywords[k].size() > 255) {
      why = "keyword \"" + keywords[k].substr(0, 32) + "...\" is longer than 255 bytes";
      break;
    }
    if (!Segment(keywords[k], &units, &why)) break;
    table.push_back(static_cast<char>(units.size()));
    for (uint16_t id : units) AppendU16(table, id);
    table.push_back(static_cast<char>(keywords[k].size()));
    table += keywords[k];
  }
  std::unique_ptr<KeywordSet> set;
  if (why.empty()) set = KeywordSet::Parse(table, net_->output_dim(), &why);
  if (!set) {
    KIVO_LOG(kLogError) << "KwsModel: keyword list refused: " << why << "\n";
    return kKwsBadKeywordList;
  }
  // Network and context state built up under the old list must not feed the new one; with no
  // earlier list there is nothing to clear.
  if (keywords_) Reset();
  keywords_ = std::move(set);
  for (KeywordEntry& e : keywords_->entries) {
    const float t = thresholds_[e.text];
    if (t < 9999.0f) e.threshold = t;
  }
  return 0;
}

// Clears what the network remembers and the frames waiting for it. Left alone are the running
// mean, the chunk count, the sample buffer and the keyword histories, so the next chunk continues
// the stream. Members may still be null here, hence the tests.
int KwsModel::Reset() {
  if (spectrum_) spectrum_->Reset();
  std::fill(first_window_.begin(), first_window_.end(), 0.0f);
  std::fill(context_.begin(), context_.end(), 0.0f);
  std::fill(history_.begin(), history_.end(), int8_t{0});
  if (state_) state_->Reset();
  return 0;
}

// Turns the buffered samples into one frame of log-mel energies in frame_, squaring the magnitudes
// because the mel bank is fed power.
void KwsModel::ComputeFrame() {
  spectrum_->ProcessFrames(samples_.data(), 1);
  const MatrixFloat& magnitude = spectrum_->Output();
  const int bins = static_cast<int>(power_.NumCols());
  for (int b = 0; b < bins; ++b) {
    const float m = magnitude.At(0, b);
    power_.At(0, b) = m * m;
  }
  mel_->ComputeFrame(power_);
  const MatrixFloat& mel = mel_->Output();
  // The floor keeps a silent band at about -13.8 instead of minus infinity, which would stay in
  // the running mean.
  for (int b = 0; b < kFeatureDim; ++b) frame_[b] = std::log(std::max(mel.At(0, b), 1e-6f));
}

// Drops the oldest frame and appends the newest, keeping kSplice frames in time order. The ranges
// overlap, so memmove is needed.
void KwsModel::PushContext(const float* frame) {
  std::memmove(context_.data(), context_.data() + kFeatureDim,
               (kSplicedDim - kFeatureDim) * sizeof(float));
  std::memcpy(context_.data() + kSplicedDim - kFeatureDim, frame, kFeatureDim * sizeof(float));
}

void KwsModel::Evaluate(const float* spliced) {
  for (int i = 0; i < kSplicedDim; ++i) net_in_[i] = (spliced[i] + shift_[i]) * scale_[i];
  state_->Forward(history_.data(), 1, net_in_.data(), net_out_.data());
  // Log-softmax: subtracting the log of the summed exponentials makes the outputs log posteriors,
  // at most about 0, which is the scale the thresholds use.
  double sum = 0.0;
  for (float v : net_out_) sum += std::exp(static_cast<double>(v));
  const double log_sum = std::log(sum);
  for (float& v : net_out_) v = static_cast<float>(v - log_sum);
  const int index = keywords_->Decode(net_out_.data(), fired_);
  if (index >= 0) {
    fired_ = true;
    fired_index_ = index;
    // Must follow the network run, since it zeroes context_, which spliced may point into.
    Reset();
  }
}

// Appends five tensors in fixed order: fired flag, keyword text, keyword count, score per keyword,
// and a one-hot row marking the one that fired. Collecting calls get them too, with an empty text
// and a zero row.
void KwsModel::WriteOutputs(std::vector<Tensor>* outputs) const {
  const size_t n = keywords_ ? keywords_->entries.size() : 0;
  const std::vector<float> flag{fired_ ? 1.0f : 0.0f};
  outputs->push_back(FloatTensor(flag));
  const std::string text = fired_ ? keywords_->entries[size_t(fired_index_)].text : std::string();
  outputs->push_back(Tensor(TensorDims::FromVector({static_cast<int64_t>(text.size())}),
                            kTextType, text.data()));
  outputs->push_back(FloatTensor({static_cast<float>(n)}));
  std::vector<float> scores(n);
  std::vector<int32_t> one_hot(n, 0);
  for (size_t k = 0; k < n; ++k) scores[k] = keywords_->entries[k].current_score;
  if (fired_) one_hot[size_t(fired_index_)] = 1;
  outputs->push_back(FloatTensor(scores));
  outputs->push_back(
      Tensor(TensorDims::FromVector({static_cast<int64_t>(n)}), kIntType, one_hot.data()));
}

// A text tensor sets the keywords and returns without touching outputs, which may then be null. An
// audio tensor is consumed one chunk per call: samples past the first kChunk are not read. Returns
// kKwsCollecting until the first window has been evaluated, then 0.
int KwsModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                      BaseContext* /*context*/) {
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << "Invalid input num: " << inputs.size()
                        << ", required at least one input.\n";
    return kKwsNoInput;
  }
  if (!net_ || !spectrum_ || samples_.empty()) {
    KIVO_LOG(kLogError) << "KwsModel: Forward before a successful Init\n";
    return kKwsBadSettings;
  }
  const Tensor& input = inputs[0];
  if (input.DataType() == kTextType) {
    std::string text(static_cast<const char*>(input.Data()),
                     input.Data() ? size_t(input.ElementCount()) : 0);
    // English keywords are matched in upper case, like the built-in list; only ASCII letters
    // change.
    if (kws_mode_ == 2) {
      for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    KIVO_LOG(kLogInfo) << "Set kws wakeup word by user\n" << text;
    return SetKeywords(text);
  }
  if (outputs == nullptr) {
    KIVO_LOG(kLogError) << "KwsModel: no output vector for an audio call\n";
    return kKwsBadAudio;
  }
  outputs->clear();
  // Cleared per call, so a hit is reported by just the call in which it happened.
  fired_ = false;
  fired_index_ = -1;
  if (input.DataType() != kFloatType || input.Data() == nullptr ||
      input.ElementCount() < kChunk) {
    KIVO_LOG(kLogError) << "KwsModel: audio input needs " << kChunk << " float samples, got "
                        << input.ElementCount() << " of data type " << input.DataType() << "\n";
    return kKwsBadAudio;
  }
  // Runs before the chunk is stored, so if the list is refused no audio is consumed and the next
  // call tries again.
  if (!keywords_) {
    const char* list = BuiltInKeywords(kws_mode_);
    KIVO_LOG(kLogInfo) << "Set kws wakeup word to default\n" << list;
    const int status = SetKeywords(list);
    if (status != 0) return status;
  }

  float* chunk = nullptr;
  // The first two chunks only fill the buffer and the third completes it. From then on the buffer
  // slides left by one chunk, so successive frames overlap and start kChunk samples apart.
  if (fill_ < 2 * kChunk) {
    chunk = &samples_[size_t(fill_)];
  } else if (fill_ == 2 * kChunk) {
    chunk = &samples_[2 * kChunk];
  } else {
    std::memmove(samples_.data(), samples_.data() + kChunk, 2 * kChunk * sizeof(float));
    chunk = &samples_[2 * kChunk];
  }
  const float* in = input.FloatData();
  for (int i = 0; i < kChunk; ++i) {
    // A non-finite sample would poison the running mean for good.
    const float x = std::isfinite(in[i]) ? std::min(1.0f, std::max(-1.0f, in[i])) : 0.0f;
    // Scales to the 16-bit sample range: 0.5 becomes 16384.
    chunk[i] = x * 32768.0f;
  }
  ++chunks_;
  if (fill_ < 2 * kChunk) {
    fill_ += kChunk;
    WriteOutputs(outputs);
    return kKwsCollecting;
  }
  fill_ = kBufferedSamples;

  ComputeFrame();
  const int64_t c = chunks_;
  const int m = min_window_;
  // The first frame appears at chunk 3, so chunk c carries frame c - 3. Chunks 3 to m + 2 fill the
  // m rows of first_window_, unnormalised because their mean is not yet known.
  if (c - 1 < m + 2) {
    for (int b = 0; b < kFeatureDim; ++b) mean_acc_[b] += frame_[b];
    std::memcpy(&first_window_[size_t(c - 3) * kFeatureDim], frame_.data(),
                kFeatureDim * sizeof(float));
    WriteOutputs(outputs);
    return kKwsCollecting;
  }
  float normalised[kFeatureDim];
  // The window is complete, so its rows get the mean of all m frames. The current frame, number m
  // + 1, must not join mean_acc_ until that is done.
  if (c == m + 3) {
    for (int r = 0; r < m; ++r) {
      for (int b = 0; b < kFeatureDim; ++b) {
        first_window_[size_t(r) * kFeatureDim + b] -= mean_acc_[b] / static_cast<float>(m);
      }
    }
    const auto splice = [this](int centre, float* out) {
      for (int f = 0; f < kSplice; ++f) {
        // Positions before the start of the stream repeat frame 0.
        const int frame = std::max(0, centre - kContext + f);
        std::memcpy(out + f * kFeatureDim, &first_window_[size_t(frame) * kFeatureDim],
                    kFeatureDim * sizeof(float));
      }
    };
    const int count = (m - 4) / 3;
    // All splices are copied out before the first Evaluate, because a hit calls Reset, which
    // zeroes first_window_ while later splices are still to be scored.
    for (int v = 0; v < count; ++v) splice(3 * v, &spliced_[size_t(v) * kSplicedDim]);
    // Seeds the rolling context from the window's last rows. It comes before the evaluations so
    // that a hit among them clears it as well.
    splice(m - 6, context_.data());
    for (int v = 0; v < count; ++v) Evaluate(&spliced_[size_t(v) * kSplicedDim]);
    for (int b = 0; b < kFeatureDim; ++b) {
      mean_acc_[b] += frame_[b];
      // c - 2 is the number of frames summed so far, this one included.
      normalised[b] = frame_[b] - mean_acc_[b] / static_cast<float>(c - 2);
    }
    PushContext(normalised);
  } else {
    for (int b = 0; b < kFeatureDim; ++b) {
      mean_acc_[b] += frame_[b];
      normalised[b] = frame_[b] - mean_acc_[b] / static_cast<float>(c - 2);
    }
    PushContext(normalised);
    // c - 8 is the frame at the centre of the context: the newest frame, c - 3, less 5 frames of
    // look-ahead. Evaluating when it is a multiple of 3 keeps the stride of the first window.
    if ((c - 5 - 3) % 3 == 0) Evaluate(context_.data());
  }
  WriteOutputs(outputs);
  return 0;
}

}  // namespace kivo
