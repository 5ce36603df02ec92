#include "kit/remote/DataBlock.h"

#include <cstring>

#include "kit/remote/VariantStream.h"

namespace kit::remote {

bool ValidSignature(int32_t signature) {
  const int32_t kind = signature & ~0xFF;
  const int32_t action = signature & 0xFF;
  return (kind == CallSig || kind == ResultSig) && action >= asError && action <= asSession;
}

std::string EncodeBlock(const DataBlock& block) {
  if (block.Data.size() > kMaxBlockSize) throw EInterpreterError("Data block too large");
  std::string frame;
  frame.reserve(kBlockHeaderSize + block.Data.size());
  frame.resize(kBlockHeaderSize);
  frame += block.Data;
  FinishBlock(frame, block.Signature);
  return frame;
}

void FinishBlock(std::string& frame, int32_t signature) {
  const size_t data_size = frame.size() - kBlockHeaderSize;
  if (data_size > kMaxBlockSize) throw EInterpreterError("Data block too large");
  const auto size = static_cast<uint32_t>(data_size);
  std::memcpy(frame.data(), &signature, 4);
  std::memcpy(frame.data() + 4, &size, 4);
}

bool DecodeHeader(std::string_view header, int32_t& signature, uint32_t& size, size_t max_size) {
  if (header.size() < kBlockHeaderSize) return false;
  std::memcpy(&signature, header.data(), 4);
  std::memcpy(&size, header.data() + 4, 4);
  return ValidSignature(signature) && size <= max_size;
}

BlockView DecodeBlockView(std::string_view frame, size_t max_size) {
  BlockView block;
  uint32_t size = 0;
  if (!DecodeHeader(frame, block.Signature, size, max_size))
    throw EInterpreterError("Invalid data packet");
  if (frame.size() - kBlockHeaderSize != size) throw EInterpreterError("Invalid data packet");
  block.Data = frame.substr(kBlockHeaderSize);
  return block;
}

DataBlock DecodeBlock(std::string_view frame, size_t max_size) {
  const BlockView view = DecodeBlockView(frame, max_size);
  return {view.Signature, std::string(view.Data)};
}

}  // namespace kit::remote
