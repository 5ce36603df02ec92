// The data blocks of the socket transport: a 4-byte signature (call or result, and the action),
// a 4-byte size of the data, then the data in the variant stream. Blocks have a size limit so a
// peer cannot make the other side allocate what it likes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit::remote {

inline constexpr int32_t CallSig = 0xDA00;
inline constexpr int32_t ResultSig = 0xDB00;
inline constexpr int32_t asError = 0x01;
inline constexpr int32_t asInvoke = 0x02;
inline constexpr int32_t asCreateObject = 0x03;
inline constexpr int32_t asFreeObject = 0x04;
// The platform session a connection carries: a text, sent before any call that needs it.
inline constexpr int32_t asSession = 0x05;

inline constexpr size_t kBlockHeaderSize = 8;
inline constexpr size_t kMaxBlockSize = 16u << 20;
// What servers take from a peer unless told otherwise: frames of 1 MiB, far above any call a
// client makes.
inline constexpr size_t kMaxServerBlockSize = (1u << 20) - kBlockHeaderSize;

struct DataBlock {
  int32_t Signature = 0;
  std::string Data;

  int32_t Kind() const { return Signature & 0xFF00; }
  int32_t Action() const { return Signature & 0x00FF; }
};

// A whole frame read in place: the data is a view of the frame.
struct BlockView {
  int32_t Signature = 0;
  std::string_view Data;

  int32_t Kind() const { return Signature & 0xFF00; }
  int32_t Action() const { return Signature & 0x00FF; }
};

// False for a signature no peer of ours writes.
bool ValidSignature(int32_t signature);
// Header + data.
std::string EncodeBlock(const DataBlock& block);
// Reads a header; false when the signature is unknown or the size beyond max_size.
bool DecodeHeader(std::string_view header, int32_t& signature, uint32_t& size,
                  size_t max_size = kMaxBlockSize);
// One whole frame; raises EInterpreterError when it is malformed, truncated or has extra bytes.
DataBlock DecodeBlock(std::string_view frame, size_t max_size = kMaxBlockSize);
BlockView DecodeBlockView(std::string_view frame, size_t max_size = kMaxBlockSize);
// Writers that build a frame in place start it with kBlockHeaderSize bytes of room and fill the
// header in once the data is written; raises EInterpreterError when the data is too large.
void FinishBlock(std::string& frame, int32_t signature);

}  // namespace kit::remote
