/*
 * Maps failures onto the kinds callers act on: KindOfErrno sorts a system error number, and
 * SysError joins that kind with a text naming the failed step. KindName goes the other way, from a
 * kind to a fixed word.
 */
#include "tools/error.h"

#include <cerrno>
#include <cstring>

namespace orvo {

const char* KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kOther: return "other";
    case ErrorKind::kNotFound: return "not found";
    case ErrorKind::kEndOfData: return "end of data";
    case ErrorKind::kLinkExpired: return "link expired";
    case ErrorKind::kTransient: return "transient";
    case ErrorKind::kLost: return "lost";
    case ErrorKind::kRefused: return "refused";
    case ErrorKind::kCancelled: return "cancelled";
    case ErrorKind::kConflict: return "conflict";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new kind lacks its name.
  return "other";
}

namespace tools {

ErrorKind KindOfErrno(int err) {
  switch (err) {
    case ENOENT:
      return ErrorKind::kNotFound;
    case EEXIST:
      return ErrorKind::kConflict;
    case ECANCELED:
      return ErrorKind::kCancelled;
    // From here to ENETDOWN the condition may pass by itself, so callers may try again; moving a
    // number between groups changes what they do.
    case EINTR:
    case EAGAIN:
    case EBUSY:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
      return ErrorKind::kTransient;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EISDIR:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EINVAL:
    case EBADF:
    case EMFILE:
    case ENFILE:
    case ETXTBSY:
      return ErrorKind::kRefused;
    default:
      return ErrorKind::kOther;
  }
}

Error SysError(const std::string& what, int err) { return Error::New(what + ": " + std::strerror(err), KindOfErrno(err)); }

}  // namespace tools

}  // namespace orvo
