// The names of orvocli's temporary entries beside the entries they stand
// in for, and how to tell a name of that form.
//
// Remote, beside NAME in the same folder:
//   .NAME.orvocli-sync   a replacement upload, moved over NAME once whole
//                        and checked
//   .NAME.orvocli-aside  NAME moved aside while an entry of another type
//                        takes its name; removed once the run ends clean,
//                        put back otherwise
// either followed by "~" and 8 hexadecimal characters when the plain name
// is taken by something else. A name too long to carry the form is
// shortened: its first 900 bytes, "~" and 16 hexadecimal characters of its
// SHA-1. A remote entry is ours only with the mark of record_meta.h too.
//
// Local, beside NAME: .NAME.orvocli-aside-XXXXXX (six random characters; a
// name too long is shortened to 200 bytes, "~" and 16 hexadecimal
// characters), the same moved-aside entry of a download.
//
// Plain functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace orvo::drive {

enum class TempKind : uint8_t { kNone, kReplace, kAside };

// The plain remote names of the two kinds for name.
std::string ReplacementName(const std::string& name);
std::string AsideName(const std::string& name);
// plain with a fresh random tag: another name of the same kind and name.
std::string TaggedName(const std::string& plain);

// The kind of remote temporary name has the form of (kNone: none), and
// the plain name it is a form of (without its tag).
struct TempForm {
  TempKind kind = TempKind::kNone;
  std::string plain;
};
TempForm RemoteTempForm(const std::string& name);

// A fresh local aside name for name; whether a local name has that form.
std::string LocalAsideName(const std::string& name);
bool IsLocalAsideName(const std::string& name);

}  // namespace orvo::drive
