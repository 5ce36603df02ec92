// Both ends of the data-block protocol. The client side turns late-bound calls on remote objects
// into call blocks and their results back into values; the server side runs the calls against
// the objects it created or handed out, which its object broker keeps by index.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/com/Variant.h"
#include "kit/remote/DataBlock.h"
#include "kit/remote/VariantStream.h"

namespace kit::remote {

// Sends one frame and returns the answering frame.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual std::string Exchange(const std::string& frame) = 0;
};

// The objects one side hands to the other by reference.
class ObjectBroker {
 public:
  // A limit on what one peer can make the other side keep.
  static constexpr size_t kMaxObjects = 4096;

  int32_t Add(std::shared_ptr<IDispatch> object);
  // Raises EInterpreterError for an index it does not hold.
  std::shared_ptr<IDispatch> Find(int32_t index) const;
  void Free(int32_t index);
  size_t Count() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<int32_t, std::shared_ptr<IDispatch>> objects_;
  int32_t next_ = 1;
};

class ClientChannel : public ObjectLinks, public std::enable_shared_from_this<ClientChannel> {
 public:
  ClientChannel(std::unique_ptr<Transport> transport, const DispatchCodec& codec);

  // The server's object of that class (programmatic or class identifier), as a proxy.
  std::shared_ptr<IDispatch> CreateObject(const std::string& name);
  Variant Invoke(int32_t index, const std::string& name, std::vector<Variant>& args);
  // Best effort: a lost connection leaves nothing to free.
  void FreeObject(int32_t index) noexcept;
  // Drops the transport; later calls through proxies raise.
  void Close();
  bool Open() const;

  int32_t StoreObject(std::shared_ptr<IDispatch> object) override;
  std::shared_ptr<IDispatch> RemoteObject(int32_t index) override;

 private:
  DataBlock Call(int32_t action, const std::string& data);

  mutable std::mutex mutex_;
  std::unique_ptr<Transport> transport_;
  const DispatchCodec& codec_;
  // Objects of ours the server got by reference; without callbacks it cannot call them, but they
  // live as long as the connection, as the protocol promises.
  ObjectBroker local_;
};

// A remote object: calls go through the channel to the object of that index.
class RemoteDispatch : public IDispatch {
 public:
  RemoteDispatch(std::shared_ptr<ClientChannel> channel, int32_t index)
      : channel_(std::move(channel)), index_(index) {}
  ~RemoteDispatch() override;
  Variant Invoke(const std::string& name, std::vector<Variant>& args) override;
  int32_t Index() const { return index_; }

 private:
  std::shared_ptr<ClientChannel> channel_;
  int32_t index_;
};

// Creates the object a client asks for by name; nil or an exception refuses it.
using ObjectFactory = std::function<std::shared_ptr<IDispatch>(const std::string& name)>;

// A factory that creates, through the class registry, only the classes named (programmatic
// identifiers or class identifiers, compared without regard to case).
ObjectFactory ExportedClasses(std::vector<std::string> names);

class ServerInterpreter : public ObjectLinks {
 public:
  ServerInterpreter(const DispatchCodec& codec, ObjectFactory factory);

  // Never raises: failures are answered with an error block.
  std::string HandleFrame(std::string_view frame);
  DataBlock Handle(const DataBlock& call);
  size_t ObjectCount() const { return broker_.Count(); }

  int32_t StoreObject(std::shared_ptr<IDispatch> object) override;
  std::shared_ptr<IDispatch> RemoteObject(int32_t index) override;

 private:
  std::string CreateObject(VariantReader& in);
  std::string Invoke(VariantReader& in);
  std::string FreeObject(VariantReader& in);

  const DispatchCodec& codec_;
  ObjectFactory factory_;
  ObjectBroker broker_;
  std::mutex call_mutex_;  // one call at a time, whichever connection brings it
};

// The error block of an exception: message, code and source.
DataBlock ErrorBlock(const std::string& message, int32_t code, const std::string& source);

}  // namespace kit::remote
