#include "cli/flag.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace orvo::cli {

namespace {

// Folds ASCII letters without the C locale, so a prefix such as "0X" reads the same on every
// system.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Go's rule for "_" digit separators (only with base 0).
bool underscoreOK(const std::string& text) {
  std::string s = text;
  // saw is the kind of the last character: '^' at the start, '0' for a digit or base prefix, '_'
  // for an underscore, '!' for the rest. An underscore must follow '0' and be followed by a digit,
  // so "1_000" and "0x_ff" pass while "_1", "1__0" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s = s.substr(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The reasons a flag value is refused; the caller names the value and the flag.
Error notWholeNumber() { return Error::New("not a whole number"); }
Error outOfRange(int bits) {
  const uint64_t limit = uint64_t{1} << (bits - 1);
  return Error::New("out of range (-" + std::to_string(limit) + " to " + std::to_string(limit - 1) + ")");
}

const char* kHelpRequested = "help requested";

// Its own type lets IsHelpRequest tell a help request from a real parse failure without comparing
// message texts.
struct HelpRequest : ErrorBase {
  std::string Error() const override { return kHelpRequested; }
};

// The flag name as the parser's messages show it: "-l, --file_size" or "--marker".
std::string displayName(const Flag& f) {
  if (!f.Shorthand().empty()) return "-" + f.Shorthand() + ", --" + f.Name();
  return "--" + f.Name();
}

// Adds the flag's name to a conversion error. "abc" for an integer flag count with the letter n
// gives: invalid argument "abc" for "-n, --count" flag: strconv.ParseInt: parsing "abc": invalid
// syntax.
Error setFlag(Flag& f, const std::string& value) {
  if (Error e = f.Set(value)) {
    return Error::New("invalid argument " + Quote(value) + " for " + Quote(displayName(f)) + " flag: " + e.text());
  }
  return {};
}

}  // namespace

Error HelpRequested() { return Error::Make<HelpRequest>(); }
bool IsHelpRequest(const Error& e) { return e.as<HelpRequest>() != nullptr; }

std::string Quote(const std::string& s) {
  std::string out = "\"";
  auto hex = [&](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            hex(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      i++;
      continue;
    }
    // A well-formed UTF-8 sequence is kept as it is; a stray byte is escaped.
    size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // The length test comes first, so a sequence cut off by the end of the text is not read past
    // it. A lead byte 0xc3 starts with the bits 110 and asks for two bytes; 0x80 and 0xff match no
    // pattern, get length 0 and are written as \x80 and \xff.
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; k++) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      hex(c);
      i++;
    }
  }
  return out + "\"";
}

Result<int64_t> ParseInt(const std::string& s0, int bits) {
  if (s0.empty()) return {0, notWholeNumber()};
  std::string s = s0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s = s.substr(1);
  }
  if (s.empty()) return {0, notWholeNumber()};
  int base = 10;
  const std::string unsignedPart = s;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s = s.substr(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s = s.substr(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s = s.substr(2);
    } else {
      base = 8;
      s = s.substr(1);
    }
  }
  const uint64_t maxVal = (bits == 64) ? std::numeric_limits<uint64_t>::max() : ((uint64_t{1} << bits) - 1);
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  bool range = false;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = lower(c) - 'a' + 10;
    } else {
      return {0, notWholeNumber()};
    }
    if (d >= base) return {0, notWholeNumber()};
    if (n >= cutoff) {
      range = true;
      break;
    }
    n *= base;
    uint64_t n1 = n + d;
    if (n1 < n || n1 > maxVal) {
      range = true;
      break;
    }
    n = n1;
  }
  if (!range && underscores && !underscoreOK(unsignedPart)) return {0, notWholeNumber()};
  const uint64_t limit = uint64_t{1} << (bits - 1);
  if (range || (!neg && n >= limit) || (neg && n > limit)) {
    int64_t clamp = neg ? static_cast<int64_t>(0 - limit) : static_cast<int64_t>(limit - 1);
    return {clamp, outOfRange(bits)};
  }
  int64_t v = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return {v, {}};
}

Result<bool> ParseBool(const std::string& s) {
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (s == t) return {true, {}};
  for (const char* f : kFalse)
    if (s == f) return {false, {}};
  return {false, Error::New("not true or false")};
}

// ---- Flag ----

Flag::Flag(std::string name, std::string shorthand, FlagType type, std::string usage, std::string defValue)
    : name_(std::move(name)),
      shorthand_(std::move(shorthand)),
      type_(type),
      usage_(std::move(usage)),
      defValue_(std::move(defValue)) {
  if (type_ == FlagType::Bool) noOptDefVal_ = "true";
  // The default is in the flag's own text form, so it always converts.
  if (type_ != FlagType::StringList) (void)assign(defValue_);
}

namespace {
// Counts the list values set in this process, to order them (see ListValue).
std::atomic<uint64_t> listValues{0};
}  // namespace

Error Flag::assign(const std::string& text) {
  switch (type_) {
    case FlagType::String:
      str_ = text;
      return {};
    case FlagType::StringList:
      list_.emplace_back(listValues.fetch_add(1), text);
      return {};
    case FlagType::Bool: {
      auto [v, err] = ParseBool(text);
      if (err) return err;
      bool_ = v;
      return {};
    }
    case FlagType::Int:
    case FlagType::Int64:
    case FlagType::Int32: {
      auto [v, err] = ParseInt(text, type_ == FlagType::Int32 ? 32 : 64);
      if (err) return err;
      int_ = v;
      return {};
    }
  }
  return {};
}

Error Flag::Set(const std::string& text) {
  if (check_ != nullptr) {
    if (Error e = check_(text)) return e;
  }
  if (Error e = assign(text)) return e;
  changed_ = true;
  return {};
}

void Flag::Reset() {
  if (type_ == FlagType::StringList) {
    list_.clear();
  } else {
    (void)assign(defValue_);
  }
  changed_ = false;
}

std::string Flag::ValueString() const {
  switch (type_) {
    case FlagType::String:
      return str_;
    case FlagType::StringList: {
      std::string out;
      for (const auto& [at, v] : list_) out += (out.empty() ? "" : ",") + v;
      return "[" + out + "]";
    }
    case FlagType::Bool:
      return bool_ ? "true" : "false";
    default:
      return std::to_string(int_);
  }
}

std::string Flag::TypeName() const {
  switch (type_) {
    case FlagType::String:
      return "string";
    case FlagType::Bool:
      return "bool";
    case FlagType::Int:
      return "int";
    case FlagType::Int32:
      return "int32";
    case FlagType::Int64:
      return "int64";
    case FlagType::StringList:
      return "stringArray";
  }
  return "";
}

bool Flag::DefaultIsZeroValue() const {
  switch (type_) {
    case FlagType::String:
    case FlagType::StringList:
      return defValue_.empty();
    case FlagType::Bool:
      return defValue_ == "false";
    default:
      return defValue_ == "0";
  }
}

// ---- FlagSet ----

Flag& FlagSet::add(std::shared_ptr<Flag> f) {
  // Lookups return the first match, so a second flag with the same name or letter would be
  // unreachable; the declaration stops the program instead. The letter is looked up only when
  // there is one, as many flags may lack it.
  if (Lookup(f->Name()) != nullptr || (!f->Shorthand().empty() && ShorthandLookup(f->Shorthand()[0]) != nullptr) ||
      f->Shorthand().size() > 1) {
    std::fprintf(stderr, "flag %s declared twice or with a bad shorthand\n", f->Name().c_str());
    std::abort();
  }
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::StringList(const std::string& name, const std::string& shorthand, const std::string& usage) {
  return add(std::make_shared<Flag>(name, shorthand, FlagType::StringList, usage, ""));
}

Flag& FlagSet::String(const std::string& name, const std::string& shorthand, const std::string& def,
                      const std::string& usage) {
  return add(std::make_shared<Flag>(name, shorthand, FlagType::String, usage, def));
}

Flag& FlagSet::Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage) {
  return add(std::make_shared<Flag>(name, shorthand, FlagType::Bool, usage, def ? "true" : "false"));
}

Flag& FlagSet::Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage) {
  return add(std::make_shared<Flag>(name, shorthand, FlagType::Int, usage, std::to_string(def)));
}

Flag& FlagSet::Int32(const std::string& name, const std::string& shorthand, int32_t def, const std::string& usage) {
  return add(std::make_shared<Flag>(name, shorthand, FlagType::Int32, usage, std::to_string(def)));
}

Flag& FlagSet::Int64(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage) {
  return add(std::make_shared<Flag>(name, shorthand, FlagType::Int64, usage, std::to_string(def)));
}

// The first flag added under a name wins, so callers must add the flags nearest to the command
// before those further up.
void FlagSet::AddShared(const std::shared_ptr<Flag>& f) {
  if (Lookup(f->Name()) != nullptr) return;
  // A shorthand already taken stays with the flag declared closer to the command.
  if (!f->Shorthand().empty() && ShorthandLookup(f->Shorthand()[0]) != nullptr) return;
  flags_.push_back(f);
}

Flag* FlagSet::Lookup(const std::string& name) const {
  for (const auto& f : flags_)
    if (f->Name() == name) return f.get();
  return nullptr;
}

Flag* FlagSet::ShorthandLookup(char c) const {
  for (const auto& f : flags_)
    if (f->Shorthand().size() == 1 && f->Shorthand()[0] == c) return f.get();
  return nullptr;
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  return out;
}

Result<std::string> FlagSet::GetString(const std::string& name) const {
  Flag* f = Lookup(name);
  if (f == nullptr) return {"", Error::New("flag accessed but not defined: " + name)};
  if (f->Type() != FlagType::String)
    return {"", Error::New("trying to get string value of flag of type " + f->TypeName())};
  return {f->StringValue(), {}};
}

Result<bool> FlagSet::GetBool(const std::string& name) const {
  Flag* f = Lookup(name);
  if (f == nullptr) return {false, Error::New("flag accessed but not defined: " + name)};
  if (f->Type() != FlagType::Bool) return {false, Error::New("trying to get bool value of flag of type " + f->TypeName())};
  return {f->BoolValue(), {}};
}

Result<int32_t> FlagSet::GetInt32(const std::string& name) const {
  Flag* f = Lookup(name);
  if (f == nullptr) return {0, Error::New("flag accessed but not defined: " + name)};
  if (f->Type() != FlagType::Int32) return {0, Error::New("trying to get int32 value of flag of type " + f->TypeName())};
  // The cast loses nothing, because assign parses an Int32 flag with 32 bits.
  return {static_cast<int32_t>(f->IntValue()), {}};
}

Result<int64_t> FlagSet::GetInt64(const std::string& name) const {
  Flag* f = Lookup(name);
  if (f == nullptr) return {0, Error::New("flag accessed but not defined: " + name)};
  if (f->Type() == FlagType::String || f->Type() == FlagType::Bool || f->Type() == FlagType::StringList)
    return {0, Error::New("trying to get int64 value of flag of type " + f->TypeName())};
  return {f->IntValue(), {}};
}

// Flags and positional words may be mixed. The first error ends the parse, and flags set before it
// keep their new values. The method is const because it changes the shared Flag objects, not the
// list of them.
Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& args) const {
  std::vector<std::string> positional;
  size_t i = 0;
  auto fail = [&](std::string msg) { return Result<std::vector<std::string>>{{}, Error::New(std::move(msg))}; };
  while (i < args.size()) {
    // i now points at the following word; both the "--" case and the value lookups below rely on
    // that.
    const std::string s = args[i++];
    // An empty word and a lone "-" are positional. "-5" is not: it is read as the shorthand 5, so
    // a negative number has to follow "--" or be the value of a flag.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the flags
        positional.insert(positional.end(), args.begin() + i, args.end());
        break;
      }
      std::string name = s.substr(2);
      if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
      // Splits at the first "=": "--filter=a=b" gives the value "a=b", and "--filter=" gives an
      // empty value rather than a missing one.
      size_t eq = name.find('=');
      bool hasValue = eq != std::string::npos;
      std::string value = hasValue ? name.substr(eq + 1) : "";
      if (hasValue) name = name.substr(0, eq);
      Flag* f = Lookup(name);
      if (f == nullptr) {
        if (name == "help") return {{}, HelpRequested()};
        return fail("unknown flag: --" + name);
      }
      if (!hasValue) {
        // Such a flag does not look at the next word: for a boolean, "--force false" sets force to
        // true and leaves "false" as a positional argument.
        if (!f->NoOptDefVal().empty()) {
          value = f->NoOptDefVal();
        } else if (i < args.size()) {
          // The next word is taken whatever it looks like, so "--offset -5" works, and so a flag
          // name placed here is swallowed as the value.
          value = args[i++];
        } else {
          return fail("flag needs an argument: " + s);
        }
      }
      if (Error e = setFlag(*f, value)) return {{}, e};
      continue;
    }
    // One or more shorthands: "-rf", "-c=10", "-nvalue", "-n value".
    std::string shorts = s.substr(1);
    // One letter is handled per round, and a flag that needs a value uses up the rest of the word.
    // With r boolean and n an integer, "-rn5" and "-rn 5" both set r to true and n to 5.
    while (!shorts.empty()) {
      char c = shorts[0];
      std::string remaining = shorts;
      shorts = shorts.substr(1);
      Flag* f = ShorthandLookup(c);
      if (f == nullptr) {
        if (c == 'h') return {{}, HelpRequested()};
        return fail("unknown shorthand flag: '" + std::string(1, c) + "' in -" + remaining);
      }
      std::string value;
      if (remaining.size() > 2 && remaining[1] == '=') {
        value = remaining.substr(2);
        shorts.clear();
      } else if (!f->NoOptDefVal().empty()) {
        value = f->NoOptDefVal();
      } else if (remaining.size() > 1) {
        value = remaining.substr(1);
        shorts.clear();
      } else if (i < args.size()) {
        value = args[i++];
      } else {
        return fail("flag needs an argument: '" + std::string(1, c) + "' in -" + remaining);
      }
      if (Error e = setFlag(*f, value)) return {{}, e};
    }
  }
  return {positional, {}};
}

}  // namespace orvo::cli
