// The exception hierarchy of the class library: every failure of ours is an Exception carrying a
// message, and ClassName() gives the original class name, which log lines and dialogs show.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace kit {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  int HelpContext() const { return help_context_; }
  void SetHelpContext(int help_context) { help_context_ = help_context; }

  virtual const char* ClassName() const { return "Exception"; }
  // True when this object is of class `name` or derives from it (the class library's InheritsFrom).
  virtual bool InheritsFrom(const std::string& name) const { return name == "Exception"; }
  // A copy of the same dynamic class, so an exception can be kept and raised again elsewhere.
  virtual std::unique_ptr<Exception> Clone() const { return std::make_unique<Exception>(*this); }
  [[noreturn]] virtual void Raise() const { throw *this; }

  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  int help_context_ = 0;
};

#define KIT_EXCEPTION_BODY(Class, Base)                       \
  const char* ClassName() const override {                    \
    return #Class;                                            \
  }                                                           \
  bool InheritsFrom(const std::string& name) const override { \
    return name == #Class || Base::InheritsFrom(name);        \
  }                                                           \
  std::unique_ptr<Exception> Clone() const override {         \
    return std::make_unique<Class>(*this);                    \
  }                                                           \
  [[noreturn]] void Raise() const override {                  \
    throw *this;                                              \
  }

// Declares `class Class : public Base` taking only a message.
#define KIT_DECLARE_EXCEPTION(Class, Base)                            \
  class Class : public Base {                                         \
   public:                                                            \
    explicit Class(std::string message) : Base(std::move(message)) {} \
    KIT_EXCEPTION_BODY(Class, Base)                                   \
  };

KIT_DECLARE_EXCEPTION(EAbort, Exception)
KIT_DECLARE_EXCEPTION(EConvertError, Exception)
KIT_DECLARE_EXCEPTION(EVariantError, Exception)
KIT_DECLARE_EXCEPTION(EDatabaseError, Exception)
KIT_DECLARE_EXCEPTION(EStreamError, Exception)
KIT_DECLARE_EXCEPTION(EFOpenError, EStreamError)
KIT_DECLARE_EXCEPTION(EFCreateError, EStreamError)
KIT_DECLARE_EXCEPTION(EReadError, EStreamError)
KIT_DECLARE_EXCEPTION(EWriteError, EStreamError)
KIT_DECLARE_EXCEPTION(EListError, Exception)
KIT_DECLARE_EXCEPTION(EStringListError, Exception)
KIT_DECLARE_EXCEPTION(EIntError, Exception)
KIT_DECLARE_EXCEPTION(EZeroDivide, EIntError)
KIT_DECLARE_EXCEPTION(ERangeError, EIntError)
KIT_DECLARE_EXCEPTION(EMathError, Exception)
KIT_DECLARE_EXCEPTION(EOverflow, EMathError)
KIT_DECLARE_EXCEPTION(EInvalidOp, EMathError)
KIT_DECLARE_EXCEPTION(EInvalidCast, Exception)
KIT_DECLARE_EXCEPTION(EInvalidOperation, Exception)
KIT_DECLARE_EXCEPTION(EInvalidArgument, Exception)
KIT_DECLARE_EXCEPTION(EOutOfMemory, Exception)
KIT_DECLARE_EXCEPTION(ENotImplemented, Exception)
KIT_DECLARE_EXCEPTION(EOleError, Exception)
KIT_DECLARE_EXCEPTION(ESocketError, Exception)
// A failure the operating system reported from outside the program's own code.
KIT_DECLARE_EXCEPTION(EExternalException, Exception)

// An input/output failure with the run-time library's error number.
class EInOutError : public Exception {
 public:
  EInOutError(std::string message, int error_code)
      : Exception(std::move(message)), error_code_(error_code) {}
  int ErrorCode() const { return error_code_; }
  KIT_EXCEPTION_BODY(EInOutError, Exception)

 private:
  int error_code_;
};

// An operating-system failure with its error number (errno here).
class EOSError : public Exception {
 public:
  EOSError(std::string message, int error_code)
      : Exception(std::move(message)), error_code_(error_code) {}
  int ErrorCode() const { return error_code_; }
  KIT_EXCEPTION_BODY(EOSError, Exception)

 private:
  int error_code_;
};

// A failed COM result (HRESULT).
class EOleSysError : public EOleError {
 public:
  EOleSysError(std::string message, int32_t error_code, int help_context = 0)
      : EOleError(std::move(message)), error_code_(error_code) {
    SetHelpContext(help_context);
  }
  int32_t ErrorCode() const { return error_code_; }
  void SetErrorCode(int32_t code) { error_code_ = code; }
  KIT_EXCEPTION_BODY(EOleSysError, EOleError)

 private:
  int32_t error_code_;
};

// A COM failure with the error information of the object that raised it.
class EOleException : public EOleSysError {
 public:
  EOleException(std::string message, int32_t error_code, std::string source,
                std::string help_file = {}, int help_context = 0)
      : EOleSysError(std::move(message), error_code, help_context),
        source_(std::move(source)),
        help_file_(std::move(help_file)) {}
  const std::string& Source() const { return source_; }
  const std::string& HelpFile() const { return help_file_; }
  KIT_EXCEPTION_BODY(EOleException, EOleSysError)

 private:
  std::string source_;
  std::string help_file_;
};

// Common COM result codes.
constexpr int32_t S_OK = 0;
constexpr int32_t S_FALSE = 1;
constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t E_NOTIMPL = static_cast<int32_t>(0x80004001u);
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr int32_t E_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t E_UNEXPECTED = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t DISP_E_UNKNOWNNAME = static_cast<int32_t>(0x80020006u);
constexpr int32_t DISP_E_BADPARAMCOUNT = static_cast<int32_t>(0x8002000Eu);
constexpr int32_t DISP_E_TYPEMISMATCH = static_cast<int32_t>(0x80020005u);
constexpr int32_t DISP_E_EXCEPTION = static_cast<int32_t>(0x80020009u);
constexpr int32_t REGDB_E_CLASSNOTREG = static_cast<int32_t>(0x80040154u);

}  // namespace kit
