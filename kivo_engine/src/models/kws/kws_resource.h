// Huffman-packed text resources of the keyword spotter (its lexicon and
// unit table). A packed resource is, little-endian:
//   C (i32), the code book text (C bytes), P (i32), the packed bit string.
// The code book text lists every byte of the source with its count, ordered
// by the byte read as signed, each entry "<signed byte>-<count> ". The
// packed bit string is one header byte (bits mod 8; 0 means the last byte
// is full) followed by the code bits, least significant bit first. The tree
// is rebuilt from the counts, so packing and unpacking build it by the same
// rules. A text of one distinct byte is coded as a one-symbol book (one 0
// bit per byte); an empty text packs to an empty book and no bits.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kivo {

// Status of a packed resource that does not unpack.
constexpr int kKwsResourceMalformed = 1;

using KwsFrequencyTable = std::vector<std::pair<int8_t, int32_t>>;

struct HuffmanNode {
  int8_t byte = 0;    // the leaf's byte; 0 for an inner node
  int32_t count = 0;  // occurrences, or the children's sum
  int32_t order = 0;  // 0 for a leaf; nodes left in the queue when an inner node was made
  std::unique_ptr<HuffmanNode> left, right;
  bool IsLeaf() const { return left == nullptr; }
};

KwsFrequencyTable BuildFrequencyTable(const std::string& text);
std::string WriteCodeBook(const KwsFrequencyTable& table);
// Reads "<number> <one non-blank> <count>" entries until reading fails;
// false when an entry is cut short, a count is not positive, a byte repeats
// or the text holds anything after the last entry.
bool ParseCodeBook(const std::string& text, KwsFrequencyTable* table);
// Null for an empty table; a lone leaf for a one-entry table.
std::unique_ptr<HuffmanNode> BuildHuffmanTree(const KwsFrequencyTable& table);
// codes[byte as unsigned] = its bits; empty for bytes not in the tree.
std::vector<std::vector<bool>> BuildHuffmanCodes(const HuffmanNode* root);
// False when the text holds a byte the codes lack.
bool HuffmanEncode(const std::string& text, const std::vector<std::vector<bool>>& codes,
                   std::vector<bool>* bits);
std::string PackBits(const std::vector<bool>& bits);
// The bits of a packed bit string; false (with an ERROR line) for an empty
// string, a lone non-zero header or a header above 7.
bool KwsStringToBitvec(const std::string& packed, std::vector<bool>* bits);
// False when the bits end inside a code or there is no tree for them.
bool HuffmanDecode(const HuffmanNode* root, const std::vector<bool>& bits, std::string* text);
// Breadth first, "Level <n>" whenever the level changes, "<count> <byte>" per node.
void PrintHuffmanTree(const HuffmanNode* root, std::ostream& out);

// The whole packed resource of a text.
std::string PackResource(const std::string& text);
// 0 with the text, or kKwsResourceMalformed with one ERROR line naming the
// fault (short lengths, a malformed book, bits that do not decode).
int UnpackResource(const std::string& packed, std::string* text);

// Tool operation: packs the text file at `source` into `target`, printing
// the tree, the codes and the compression ratio to `report` (the engine log
// at INFO when null), then checks its own output (in memory and as read
// back from the file) and reports each failed check there. Always 0.
int GeneratePackedResourceData(const std::string& source, const std::string& target,
                               std::ostream* report = nullptr);

}  // namespace kivo
