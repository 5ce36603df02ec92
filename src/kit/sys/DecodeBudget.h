// What decoding one piece of outside input (a call's frame, a file, a channel's message) may
// allocate. Readers charge the budget before each allocation that grows with the input (texts,
// arrays, rows, fields, a parser's nodes), with what the allocation will cost, and the charge
// raises once the total passes the limit: input that would expand past its budget is refused
// before the memory is spent, whatever it holds. Charges add up and are never given back, so
// the total bounds the decoding's peak. One decoding, one thread.
#pragma once

#include <cstddef>
#include <limits>

#include "kit/sys/Exceptions.h"

namespace kit {

KIT_DECLARE_EXCEPTION(EDecodeBudget, Exception)

class DecodeBudget {
 public:
  // Decoding costs at most this many times the input's size...
  static constexpr size_t kDefaultFactor = 4;
  // ...counting smaller inputs as this large (a server's largest frame), so a short one is not
  // refused for a few wide rows: one decoding never costs more than four such inputs.
  static constexpr size_t kMinimumInput = 1 << 20;
  // An answer a client asked its own server for: what it holds once read is what the client
  // wanted (a recordset of many Null cells costs dozens of times its bytes), so it is bounded
  // only against an absurd expansion. A server decodes its callers' frames with the default.
  static constexpr size_t kAnswerFactor = 256;
  // What the allocator keeps beside each block it hands out.
  static constexpr size_t kAllocationOverhead = 16;

  explicit DecodeBudget(size_t limit) : limit_(limit) {}
  // factor x the input's size (at least kMinimumInput); factor 0 means no limit.
  static DecodeBudget For(size_t input_size, size_t factor = kDefaultFactor);
  // For input the program made itself.
  static DecodeBudget Unlimited() { return DecodeBudget(std::numeric_limits<size_t>::max()); }

  // Raises EDecodeBudget when `bytes` more would pass the limit; nothing is charged then.
  void Charge(size_t bytes) {
    if (bytes > limit_ - used_) Exceeded();
    used_ += bytes;
  }
  // `count` allocations-worth of `each` bytes, without overflow.
  void Charge(size_t count, size_t each) {
    if (each != 0 && count > (limit_ - used_) / each) Exceeded();
    used_ += count * each;
  }
  // One allocation of `size` bytes.
  void ChargeAllocation(size_t size) {
    Charge(size > limit_ ? limit_ : size);
    Charge(kAllocationOverhead);
  }

  size_t Used() const { return used_; }
  size_t Limit() const { return limit_; }
  size_t Left() const { return limit_ - used_; }

  // Raises EDecodeBudget: for a reader whose own allocator found the budget spent.
  [[noreturn]] void Exceeded() const;

 private:
  size_t limit_;
  size_t used_ = 0;
};

}  // namespace kit
