#include "kit/ado/Stream.h"

#include <algorithm>
#include <mutex>

#include "kit/ado/AdoTypes.h"
#include "kit/com/ClassRegistry.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado {
namespace {

constexpr const char* kSource = "ADODB.Stream";

[[noreturn]] void BadPosition() {
  throw EOleException(
      "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
      "another.",
      adErrInvalidArgument, kSource);
}

// Registered when this file is linked in, so CreateOleObject finds the class from the start.
const bool registered = (RegisterStreamClass(), true);

}  // namespace

void RegisterStreamClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterClass(kStreamProgID, kStreamClassID, [] { return std::make_shared<Stream>(); });
  });
}

Stream::Stream() : DispatchObject(kSource) {
  (void)registered;
  Method("Open", [this](std::vector<Variant>& args) {
    // Source, Mode, Options, UserName and Password: only the stream in memory is made here.
    for (const Variant& a : args)
      if (!a.IsEmpty() && !(a.VarType() == varError)) BadPosition();
    Open();
    return Variant();
  });
  Method("Close", [this](auto&) { return Close(), Variant(); });
  Method("State", [this](auto&) { return Variant(State()); });
  Method("Size", [this](auto&) { return Variant(static_cast<int64_t>(Size())); });
  Method("Position", [this](std::vector<Variant>& args) {
    CheckArgCount(args, 0, 1);
    if (args.size() == 1) {
      SetPosition(args[0].Deref().ToInt64());
      return Variant();
    }
    return Variant(static_cast<int64_t>(Position()));
  });
  Method("SetEOS", [this](auto&) { return SetEOS(), Variant(); });
}

void Stream::CheckOpen() const {
  if (!open_)
    throw EOleException("No se permite la operación si el objeto está cerrado.", adErrObjectClosed,
                        kSource);
}

void Stream::Open() {
  if (open_)
    throw EOleException("No se permite la operación si el objeto está abierto.", adErrObjectOpen,
                        kSource);
  data_.clear();
  position_ = 0;
  open_ = true;
}

void Stream::Close() {
  CheckOpen();
  open_ = false;
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

int32_t Stream::State() const {
  return open_ ? adStateOpen : adStateClosed;
}

int64_t Stream::Size() const {
  CheckOpen();
  return static_cast<int64_t>(data_.size());
}

int64_t Stream::Position() const {
  CheckOpen();
  return static_cast<int64_t>(position_);
}

void Stream::SetPosition(int64_t position) {
  CheckOpen();
  if (position < 0 || position > static_cast<int64_t>(data_.size())) BadPosition();
  position_ = static_cast<size_t>(position);
}

void Stream::Write(std::string_view bytes) {
  CheckOpen();
  const size_t end = position_ + bytes.size();
  if (end > data_.size()) data_.resize(end);
  std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ = end;
}

std::string Stream::Read(int64_t count) {
  CheckOpen();
  const size_t left = data_.size() - position_;
  const size_t n = count < 0 ? left : std::min(left, static_cast<size_t>(count));
  std::string out = data_.substr(position_, n);
  position_ += n;
  return out;
}

void Stream::SetEOS() {
  CheckOpen();
  data_.resize(position_);
}

const std::string& Stream::Data() const {
  CheckOpen();
  return data_;
}

StreamPtr AsStream(const Variant& value) {
  const Variant& v = value.Deref();
  if (v.VarType() != varDispatch && v.VarType() != varUnknown) return nullptr;
  return std::dynamic_pointer_cast<Stream>(v.AsUnknown());
}

}  // namespace kit::ado
