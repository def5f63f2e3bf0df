/*
 * Builds errors as chains of immutable shared nodes, outermost context first. Copying an Error or
 * wrapping it shares the existing nodes, so identity and payloads survive on the way up. The
 * helpers at the end write errno values into payloads and read them back through the chain.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace tl {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr})) {}

Error::Error(std::string message, std::shared_ptr<const ErrorPayload> payload)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, std::move(payload)})) {}

Error Error::wrapped(std::string message, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), cause.node_, nullptr}));
}

Error Error::wrapped(std::string message, const Error& cause,
                     std::shared_ptr<const ErrorPayload> payload) {
  return Error(
      std::make_shared<const Node>(Node{std::move(message), cause.node_, std::move(payload)}));
}

std::optional<Error> Error::cause() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

// Nodes are compared by address: two errors built separately from the same text do not match,
// while a copy of the sentinel does, however often it was wrapped.
bool Error::is(const Error& sentinel) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == sentinel.node_.get()) return true;
  }
  return false;
}

Error wrap(const Error& cause, std::string_view context) {
  std::string message(context);
  message += ": ";
  message += cause.message();
  return Error::wrapped(std::move(message), cause);
}

Error errorWithExitCode(std::string message, int code) {
  return Error(std::move(message), std::make_shared<ExitCodePayload>(code));
}

namespace {
// Lower-case the first letter, as the platform's own error strings read.
std::string errnoText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}
}  // namespace

// ENOENT for "open" and "/a" reads "open /a: no such file or directory"; an empty path leaves out
// its blank too.
Error systemError(std::string_view op, std::string_view path, int errnum) {
  std::string message(op);
  if (!path.empty()) {
    message += ' ';
    message += path;
  }
  message += ": ";
  message += errnoText(errnum);
  return Error(std::move(message), std::make_shared<SystemErrorPayload>(errnum));
}

bool isNotFound(const Error& err) {
  return systemErrno(err) == ENOENT;
}

// The outermost system error wins: one wrapped around another hides the inner errno, for
// isNotFound as well.
int systemErrno(const Error& err) {
  const auto* p = err.find<SystemErrorPayload>();
  return p ? p->errnum : 0;
}

}  // namespace tl
