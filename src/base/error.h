// Errors are values: a cheap, copyable handle to an immutable node holding
// the full message, an optional cause and an optional typed payload.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tl {

// Typed information that travels with an error node (an exit code, an HTTP
// status, an errno value). Callers look payloads up with Error::find<T>().
struct ErrorPayload {
  virtual ~ErrorPayload() = default;
};

class Error {
 public:
  // A new leaf error with the given message.
  explicit Error(std::string message);
  // A leaf error that carries a payload.
  Error(std::string message, std::shared_ptr<const ErrorPayload> payload);

  // A node whose message is given in full and whose cause stays in the
  // chain, the way a formatted "...: %w" keeps the wrapped error.
  static Error wrapped(std::string message, const Error& cause);
  static Error wrapped(std::string message, const Error& cause,
                       std::shared_ptr<const ErrorPayload> payload);

  const std::string& message() const { return node_->message; }
  std::optional<Error> cause() const;

  // True when `sentinel` is this node or any node of the cause chain.
  // Identity, never text, decides.
  bool is(const Error& sentinel) const;

  // The first payload of type T in the chain, starting at this node.
  template <typename T>
  const T* find() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (auto* p = dynamic_cast<const T*>(n->payload.get())) return p;
    }
    return nullptr;
  }
  // The payload of type T of this node only, not of a wrapped cause.
  template <typename T>
  const T* own() const {
    return dynamic_cast<const T*>(node_->payload.get());
  }

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const ErrorPayload> payload;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// "context: cause", keeping the cause in the chain.
Error wrap(const Error& cause, std::string_view context);

// An exit status the process should end with (the child's status, say).
struct ExitCodePayload : ErrorPayload {
  explicit ExitCodePayload(int c) : code(c) {}
  int code;
};
// An HTTP answer arrived with this status.
struct HttpStatusPayload : ErrorPayload {
  explicit HttpStatusPayload(int s) : status(s) {}
  int status;
};
// No HTTP response arrived at all: refused, reset, name resolution, TLS, or
// a time-out before the headers.
struct TransportFailurePayload : ErrorPayload {};
// An operating-system call failed with this errno value.
struct SystemErrorPayload : ErrorPayload {
  explicit SystemErrorPayload(int e) : errnum(e) {}
  int errnum;
};

Error errorWithExitCode(std::string message, int code);
// "op path: reason" with the errno kept as payload, as the OS calls report.
Error systemError(std::string_view op, std::string_view path, int errnum);
// True when the chain holds an errno of "does not exist".
bool isNotFound(const Error& err);
// The errno of the first system error in the chain, or 0.
int systemErrno(const Error& err);

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace tl

// Propagates the error of a Result expression, else yields its value. Use it
// as a whole statement or initializer, never inside an aggregate's braces or
// beside other arguments: the early return then skips the destructors of
// what was already built there (the compilers leak it).
#define TL_TRY(expr)                                                                \
  __extension__({                                                                   \
    auto tl_try_result_ = (expr);                                                   \
    if (!tl_try_result_) return std::unexpected(std::move(tl_try_result_).error()); \
    std::move(tl_try_result_).value();                                              \
  })
