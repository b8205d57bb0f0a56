// Stateless text, path and number helpers shared by every module.
// All functions are safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/error.h"

namespace orvo::tools {

// Resolves the slash-separated remote path `path` against the current remote
// folder `cur`: an empty path means `cur`, a relative one is joined to it,
// "." segments are dropped and ".." removes the segment before it (never
// climbing above the root). The result keeps a trailing "/" only when the
// path had one, so the root without a trailing slash comes back empty.
// Empty segments ("/a//b") are kept.
std::string LiunxPathAbs(std::string path, std::string cur);

// The separator a local path uses: the first of "//", "/", "\\\\", "\\" that
// occurs in it; a path without any separator gets the platform's own ("/").
std::string PathSpearetor(std::string_view path);

// Rewrites every separator of the four kinds above, other than `separetor`
// itself, to `separetor`.
std::string ReplaceAllInvalidSeparetor(std::string path, std::string_view separetor);

// The path with exactly one trailing separator (of the kind it uses).
std::string DirPathSuffix(std::string_view path);

// Splits at every occurrence of sep; an empty text gives no elements. An
// empty sep splits into UTF-8 characters.
std::vector<std::string> Split(std::string_view a, std::string_view sep);

// Drops every space that directly follows another space; reads the text as
// UTF-8, turning invalid bytes into U+FFFD. Texts shorter than 2 bytes are
// returned unchanged.
std::string MutilSpaceReplaceSingle(std::string_view a);

// "drive_id" -> "DriveId", "user name" -> "UserName": spaces, "#" and "_" are
// dropped and the character after a space, "#", "@" or "_" (and the first
// one) is upper-cased.
std::string Title(std::string_view str);

// prefix (or "touch_") followed by "<unix seconds>_<microseconds, 6 digits>".
std::string NewFileNameForTouch(std::string_view prefix);

// f + 0.0001 written with prec decimals and read back: rounds halves up.
double FormatFloat(double f, int prec);

// A size in bytes for display in unit h ("b", "k", "m", "g", "t" in either
// case; anything else picks the largest unit strictly below the size).
std::string SizeHuman(int64_t a, std::string_view h);

// A count for display: up to 999 as it is, above 10000 in "M" (ten
// thousands), above 1000 in "K".
std::string NumHuman(int64_t a);

// The value of the environment variable `name`, or `dflt` when it is unset
// or empty.
std::string EnvOr(const char* name, const char* dflt);

// Inserts "-internal" before the storage service's public domain suffix in
// pubUrl; empty when the suffix is absent or at the very start. The suffix
// is a deployment setting: ORVO_STORAGE_PUBLIC_SUFFIX, default
// ".storage.orvo.local".
std::string ChangePub2Inner(std::string_view pubUrl);
// The suffix ChangePub2Inner looks for.
std::string StoragePublicSuffix();

// text with the values of link secrets replaced by "****": every query
// parameter (after "?" or "&") whose name holds "signature" or "secret" or
// ends in "token", in any letter case. Pre-signed storage links grant access by
// themselves, so log records and error texts show them only this way.
std::string HideLinkSecrets(std::string text);

// text with every control character written as "\x" and two lower-case hex
// digits per byte, so that names and messages from the service cannot move
// the cursor or change the terminal when printed: the C0 controls and DEL
// (bytes 0x00-0x1F and 0x7F: "\x1b" for ESC), the C1 controls U+0080-U+009F
// (UTF-8 C2 80 to C2 9F: "\xc2\x9b" for U+009B), and the bytes 0x80-0x9F
// that are no part of a UTF-8 character (a terminal of 8-bit controls takes
// them as C1). Every other character stays as it is (Chinese names too), and
// so do the other bytes of invalid UTF-8 (0xA0-0xFF), which control nothing.
std::string EscapeControls(std::string_view text);
// How many bytes at the start of text EscapeControls leaves as they are: up
// to its first control character (text's size when it has none).
size_t ShownAsIsLength(std::string_view text);
// The same for a text of several lines: its line ends ("\n") stay, every
// other control character is escaped.
std::string EscapeControlsInLines(std::string_view text);
// Whether text is valid UTF-8 (no overlong form, no surrogate).
bool IsValidUtf8(std::string_view text);
// EscapeControls, and every other byte that is no part of a UTF-8
// character written as "\x" and two hex digits too: a name that is not
// UTF-8 shown with its bytes ("report\xe9.txt").
std::string EscapeBytes(std::string_view text);

}  // namespace orvo::tools
