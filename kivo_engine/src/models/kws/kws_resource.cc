/*
 * Turns text into a Huffman-coded byte string and back. Packing counts the bytes, builds a tree
 * from the counts, derives a bit code for each byte and stores the counts as text ahead of the
 * packed bits. Unpacking reads the counts, rebuilds the tree with the same function and walks it
 * bit by bit. Both directions depend on one tie-breaking order among nodes, so changing it would
 * make existing packed data decode to something else. The functions keep no shared state; each
 * works on what the step before it returned.
 */
#include "kivo_engine/src/models/kws/kws_resource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "kivo_engine/src/common/byte_reader.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {

// Counts are indexed by the unsigned byte but listed from -128 up, so UTF-8 lead and continuation
// bytes come before ASCII. The text "aab" gives (97, 2), (98, 1); an empty text gives an empty
// table.
KwsFrequencyTable BuildFrequencyTable(const std::string& text) {
  int64_t counts[256] = {};
  for (char c : text) ++counts[static_cast<uint8_t>(c)];
  KwsFrequencyTable table;
  for (int b = -128; b < 128; ++b) {
    const int64_t n = counts[static_cast<uint8_t>(b)];
    if (n > 0) table.emplace_back(static_cast<int8_t>(b), static_cast<int32_t>(n));
  }
  return table;
}

// For "aab" the book is "97-2 98-1 ", with a space after the last entry too. The cast to int makes
// the byte print as a number instead of a character.
std::string WriteCodeBook(const KwsFrequencyTable& table) {
  std::string out;
  for (const auto& entry : table) {
    out += std::to_string(int{entry.first}) + "-" + std::to_string(entry.second) + " ";
  }
  return out;
}

// On false the table may still hold the entries read before the bad one. An empty text is accepted
// and gives an empty table, which is the book of an empty source.
bool ParseCodeBook(const std::string& text, KwsFrequencyTable* table) {
  table->clear();
  std::istringstream in(text);
  std::set<int> seen;
  while (true) {
    long long byte = 0;
    if (!(in >> byte)) break;
    char dash = 0;
    long long count = 0;
    if (!(in >> dash) || !(in >> count)) return false;
    if (count <= 0 || count > INT32_MAX) return false;
    // The number is folded to eight bits before the duplicate test, so 228 and -28 name the same
    // byte and cannot both appear.
    const int8_t b = static_cast<int8_t>(static_cast<uint8_t>(byte & 0xFF));
    if (!seen.insert(b).second) return false;
    table->emplace_back(b, static_cast<int32_t>(count));
  }
  // Reading stopped: only trailing white space may remain.
  in.clear();
  // Without the clear above, the stream would still be in its failed state, this read would do
  // nothing and leftover text would pass as a complete book.
  std::string rest;
  in >> rest;
  return rest.empty();
}

namespace {

// The node taken first: lower count, then lower byte, then lower order.
bool TakenBefore(const HuffmanNode& a, const HuffmanNode& b) {
  // Distinct leaves differ in their byte and inner nodes in their order, so the choice does not
  // depend on positions in the queue. Inner nodes have byte 0: at equal counts they follow leaves
  // with negative bytes and precede ASCII letters.
  if (a.count != b.count) return a.count < b.count;
  if (a.byte != b.byte) return a.byte < b.byte;
  return a.order < b.order;
}

// Removes and returns the first node under TakenBefore by a linear scan. The queue must not be
// empty, since the scan starts at begin() + 1; BuildHuffmanTree calls it twice only while two or
// more nodes remain.
std::unique_ptr<HuffmanNode> TakeFirst(std::vector<std::unique_ptr<HuffmanNode>>& queue) {
  auto best = queue.begin();
  for (auto it = queue.begin() + 1; it != queue.end(); ++it) {
    if (TakenBefore(**it, **best)) best = it;
  }
  std::unique_ptr<HuffmanNode> node = std::move(*best);
  queue.erase(best);
  return node;
}

}  // namespace

// Repeatedly joins the two nodes taken first; the one taken first becomes the left child and so
// gets the 0 bit. For "aab", b (count 1) is taken before a (count 2), so b is coded 0 and a is
// coded 1.
std::unique_ptr<HuffmanNode> BuildHuffmanTree(const KwsFrequencyTable& table) {
  std::vector<std::unique_ptr<HuffmanNode>> queue;
  for (const auto& entry : table) {
    auto leaf = std::make_unique<HuffmanNode>();
    leaf->byte = entry.first;
    leaf->count = entry.second;
    queue.push_back(std::move(leaf));
  }
  if (queue.empty()) return nullptr;
  while (queue.size() > 1) {
    auto left = TakeFirst(queue);
    auto right = TakeFirst(queue);
    auto inner = std::make_unique<HuffmanNode>();
    // Counts of a valid book sum to at most the text length; wrap rather
    // than overflow on a forged one (the tree is still a valid tree).
    inner->count = static_cast<int32_t>(static_cast<uint32_t>(left->count) +
                                        static_cast<uint32_t>(right->count));
    // Taken after both children left the queue, this falls by one with each merge, so a newer
    // inner node wins a tie. With a, b, c and d once each, joining a and b gives order 2 and
    // joining c and d gives order 1; the second pair goes left, so c=00, d=01, a=10 and b=11.
    inner->order = static_cast<int32_t>(queue.size());
    inner->left = std::move(left);
    inner->right = std::move(right);
    queue.push_back(std::move(inner));
  }
  return std::move(queue.front());
}

namespace {

// Walks depth first with one shared vector as the path from the root: 0 is pushed for the left
// child, switched to 1 for the right and popped on the way out, so the caller finds it unchanged.
// The right child is not tested because BuildHuffmanTree gives an inner node both children.
void AssignCodes(const HuffmanNode* node, std::vector<bool>& code,
                 std::vector<std::vector<bool>>& codes) {
  if (node->IsLeaf()) {
    codes[static_cast<uint8_t>(node->byte)] = code;
    return;
  }
  code.push_back(false);
  AssignCodes(node->left.get(), code, codes);
  code.back() = true;
  AssignCodes(node->right.get(), code, codes);
  code.pop_back();
}

}  // namespace

std::vector<std::vector<bool>> BuildHuffmanCodes(const HuffmanNode* root) {
  std::vector<std::vector<bool>> codes(256);
  if (root == nullptr) return codes;
  // AssignCodes would give a lone root an empty code, which HuffmanEncode takes to mean that the
  // byte is missing.
  if (root->IsLeaf()) {
    // A one-symbol book: every byte is one 0 bit.
    codes[static_cast<uint8_t>(root->byte)] = {false};
    return codes;
  }
  std::vector<bool> code;
  AssignCodes(root, code, codes);
  return codes;
}

// On false, bits keeps the codes of the characters before the one without a code.
bool HuffmanEncode(const std::string& text, const std::vector<std::vector<bool>>& codes,
                   std::vector<bool>* bits) {
  bits->clear();
  for (char c : text) {
    const std::vector<bool>& code = codes[static_cast<uint8_t>(c)];
    if (code.empty()) return false;
    bits->insert(bits->end(), code.begin(), code.end());
  }
  return true;
}

// The size is one header byte plus the bits rounded up to whole bytes. The bits 1, 1, 0 of "aab"
// become header 3 and data byte 3; ten bits would take three bytes with header 2; no bits give a
// single zero byte.
std::string PackBits(const std::vector<bool>& bits) {
  std::string out(1 + (bits.size() + 7) / 8, '\0');
  out[0] = static_cast<char>(bits.size() % 8);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) out[1 + i / 8] = static_cast<char>(out[1 + i / 8] | (1 << (i % 8)));
  }
  return out;
}

bool KwsStringToBitvec(const std::string& packed, std::vector<bool>* bits) {
  bits->clear();
  if (packed.empty()) {
    KIVO_LOG(kLogError) << "KwsError: KwsStringToBitvec input string is empty!\n";
    return false;
  }
  const uint8_t header = static_cast<uint8_t>(packed[0]);
  // A lone header can only describe zero bits, so 0 is accepted as the empty sequence and any
  // other value is refused.
  if (packed.size() == 1) {
    if (header == 0) return true;
    KIVO_LOG(kLogError) << "KwsError: KwsStringToBitvec input string is wrong!\n";
    return false;
  }
  if (header > 7) {
    KIVO_LOG(kLogError) << "KwsError: KwsStringToBitvec input string is wrong!\n";
    return false;
  }
  bits->reserve((packed.size() - 1) * 8);
  for (size_t i = 1; i < packed.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(packed[i]);
    for (int b = 0; b < 8; ++b) bits->push_back(((byte >> b) & 1) != 0);
  }
  // All data bytes were expanded in full, so the unused high bits of the last one are dropped
  // here. Header 3 with one data byte leaves 8 - (8 - 3) = 3 bits. At least one data byte exists
  // at this point, so the size cannot go below zero.
  if (header != 0) bits->resize(bits->size() - (8 - header));
  return true;
}

// On false, text holds whatever was decoded before the failure, so a caller must discard it as
// UnpackResource does.
bool HuffmanDecode(const HuffmanNode* root, const std::vector<bool>& bits, std::string* text) {
  text->clear();
  if (root == nullptr) return bits.empty();
  // A lone leaf has no children to step to, so each 0 bit stands for one byte and a 1 bit has no
  // meaning.
  if (root->IsLeaf()) {
    for (bool bit : bits) {
      if (bit) return false;
      text->push_back(static_cast<char>(root->byte));
    }
    return true;
  }
  const HuffmanNode* node = root;
  for (bool bit : bits) {
    node = bit ? node->right.get() : node->left.get();
    if (node->IsLeaf()) {
      text->push_back(static_cast<char>(node->byte));
      // Back to the root, because the next bit starts a new code; no code is a prefix of another,
      // so no separator is needed.
      node = root;
    }
  }
  // Bits that end inside a code mean the data is cut or forged.
  return node == root;
}

void PrintHuffmanTree(const HuffmanNode* root, std::ostream& out) {
  if (root == nullptr) return;
  std::deque<std::pair<const HuffmanNode*, int>> queue{{root, 0}};
  int level = -1;
  while (!queue.empty()) {
    // Copied rather than bound by reference, as pop_front destroys the element. Depth never falls
    // in a breadth-first walk, so each level gets one heading.
    const auto [node, depth] = queue.front();
    queue.pop_front();
    if (depth != level) {
      level = depth;
      out << "Level " << level << "\n";
    }
    out << node->count << " " << node->byte << "\n";
    if (!node->IsLeaf()) {
      queue.emplace_back(node->left.get(), depth + 1);
      queue.emplace_back(node->right.get(), depth + 1);
    }
  }
}

namespace {

// Shifting the unsigned value makes the byte order little-endian on every host: 258 is written as
// 2, 1, 0, 0.
void AppendI32(std::string& out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

std::string Resource(const std::string& book, const std::string& packed) {
  std::string out;
  AppendI32(out, static_cast<int32_t>(book.size()));
  out += book;
  AppendI32(out, static_cast<int32_t>(packed.size()));
  return out + packed;
}

// Each length is tested for its sign before it is cast and compared with the bytes left, so
// neither copy runs past the data. On false, *why points to a string literal and needs no release.
bool SplitResource(const std::string& packed, std::string* book, std::string* bits,
                   const char** why) {
  ByteReader r(packed.data(), packed.size());
  int32_t c = 0, p = 0;
  if (!r.ReadI32(c) || c < 0 || static_cast<uint64_t>(c) > r.remaining()) {
    *why = "code book length exceeds the data";
    return false;
  }
  book->assign(reinterpret_cast<const char*>(r.current()), size_t(c));
  r.Skip(uint64_t(c));
  if (!r.ReadI32(p) || p < 0 || static_cast<uint64_t>(p) > r.remaining()) {
    *why = "packed bit length exceeds the data";
    return false;
  }
  bits->assign(reinterpret_cast<const char*>(r.current()), size_t(p));
  return true;
}

}  // namespace

// The encoder's result is not tested because the codes come from this same text and cover every
// byte in it. An empty text gives nine bytes: a zero length, a length of one and the zero header.
std::string PackResource(const std::string& text) {
  const KwsFrequencyTable table = BuildFrequencyTable(text);
  const auto root = BuildHuffmanTree(table);
  std::vector<bool> bits;
  HuffmanEncode(text, BuildHuffmanCodes(root.get()), &bits);
  return Resource(WriteCodeBook(table), PackBits(bits));
}

int UnpackResource(const std::string& packed, std::string* text) {
  text->clear();
  std::string book, bit_string;
  const char* why = nullptr;
  KwsFrequencyTable table;
  std::vector<bool> bits;
  // The branch is empty because SplitResource has already set the reason. The chain stops at the
  // first failing step, and a null reason afterwards means success.
  if (!SplitResource(packed, &book, &bit_string, &why)) {
  } else if (!ParseCodeBook(book, &table)) {
    why = "code book text is malformed";
  } else if (!KwsStringToBitvec(bit_string, &bits)) {
    why = "packed bit string is malformed";
  } else {
    const auto root = BuildHuffmanTree(table);
    if (!HuffmanDecode(root.get(), bits, text)) why = "No more bits: packed bits end inside a code";
  }
  if (why == nullptr) return 0;
  // A failed decode can leave a partial text, which must not reach the caller.
  text->clear();
  KIVO_LOG(kLogError) << "Packed resource unusable: " << why << "\n";
  return kKwsResourceMalformed;
}

int GeneratePackedResourceData(const std::string& source, const std::string& target,
                               std::ostream* report) {
  std::ostringstream log;
  std::ostream& out = report ? *report : log;
  std::ifstream in(source, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  const KwsFrequencyTable table = BuildFrequencyTable(text);
  const std::string book = WriteCodeBook(table);
  KwsFrequencyTable parsed;
  ParseCodeBook(book, &parsed);
  const auto root = BuildHuffmanTree(table);
  PrintHuffmanTree(root.get(), out);

  const auto codes = BuildHuffmanCodes(root.get());
  // An empty text has no tree, so there are no codes to list.
  if (root) {
    std::deque<const HuffmanNode*> queue{root.get()};
    while (!queue.empty()) {
      const HuffmanNode* node = queue.front();
      queue.pop_front();
      if (node->IsLeaf()) {
        out << "(" << node->byte << ", ";
        for (bool b : codes[static_cast<uint8_t>(node->byte)]) out << (b ? '1' : '0');
        out << ")\n";
      } else {
        queue.push_back(node->left.get());
        queue.push_back(node->right.get());
      }
    }
  }
  std::vector<bool> bits;
  HuffmanEncode(text, codes, &bits);
  const size_t whole = bits.size() / 8;
  // An empty text prints 0 here instead of dividing by zero.
  out << "(compression ratio: " << (bits.size() + 7) / 8 << "/" << text.size() << " or "
      << (text.empty() ? 0.0f : static_cast<float>(whole) / static_cast<float>(text.size()))
      << "):\n";

  const std::string packed = PackBits(bits);
  std::vector<bool> unpacked;
  std::string decoded;
  KwsStringToBitvec(packed, &unpacked);
  if (unpacked != bits) out << "KwsError: GeneratePackedResourceData decoded codebook is wrong!\n";
  if (!HuffmanDecode(root.get(), unpacked, &decoded) || decoded != text) {
    out << "KwsError: GeneratePackedResourceData decoded string is wrong!\n";
  }

  {
    // The enclosing braces close the stream, and so flush it, before the same path is opened for
    // reading.
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    const std::string resource = Resource(book, packed);
    file.write(resource.data(), static_cast<std::streamsize>(resource.size()));
  }
  std::ifstream back(target, std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(back)),
                           std::istreambuf_iterator<char>());
  std::string stored_book, stored_bits;
  const char* why = nullptr;
  // If the split fails, the strings it did not fill stay empty and the comparisons below report
  // the difference.
  SplitResource(stored, &stored_book, &stored_bits, &why);
  std::vector<bool> verify;
  KwsStringToBitvec(stored_bits, &verify);
  if (verify != bits) {
    out << "KwsError: GeneratePackedResourceData verify decoded codebook is wrong!\n";
  }
  // This decodes with the tree already in memory, so it tests the stored bits alone; the stored
  // book is compared as text next.
  if (!HuffmanDecode(root.get(), verify, &decoded) || decoded != text) {
    out << "KwsError: GeneratePackedResourceData verify decoded string is wrong!\n";
  }
  if (stored_book != book) {
    out << "KwsError: GeneratePackedResourceData decoded huffman_string is wrong!\n";
  }
  if (stored_bits != packed) {
    out << "KwsError: GeneratePackedResourceData decoded packed_string is wrong!\n";
  }
  if (!report) KIVO_LOG(kLogInfo) << log.str();
  return 0;
}

}  // namespace kivo
