// Flags of the command-line parser: one record per flag and the ordered set a
// command declares them in.
//
// A Flag owns its current value; a command's flag set and the views built from
// it for parsing share the same Flag objects, so a value set while parsing a
// child is what the parent's persistent flag holds afterwards. Flags live as
// long as the command that declared them. Not safe to share between threads
// while a command line is being parsed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/error.h"

namespace orvo::cli {

// StringList: a flag that may be given several times; each value is kept,
// with its place among every list flag's values of the command line.
enum class FlagType { String, Bool, Int, Int32, Int64, StringList };

class Flag {
 public:
  Flag(std::string name, std::string shorthand, FlagType type, std::string usage, std::string defValue);

  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }  // "" or one letter
  FlagType Type() const { return type_; }
  const std::string& Usage() const { return usage_; }
  // The default value in its text form ("8", "false", "" ...).
  const std::string& DefValue() const { return defValue_; }
  // The value taken when the flag is written without "=" ("-c", "--c"); empty
  // when the flag needs a value. Booleans carry "true".
  const std::string& NoOptDefVal() const { return noOptDefVal_; }
  void SetNoOptDefVal(std::string v) { noOptDefVal_ = std::move(v); }
  // Set when the flag was given on the command line.
  bool Changed() const { return changed_; }
  bool Required() const { return required_; }
  void SetRequired(bool r) { required_ = r; }
  // A further rule for the value texts Set takes: its error refuses the
  // text, as the flag's type refuses a text that does not read.
  using Check = Error (*)(const std::string& text);
  void SetCheck(Check check) { check_ = check; }

  // Parses `text` into the value and marks the flag changed. The error says
  // why the text is refused: "not a whole number", "out of range (-2147483648
  // to 2147483647)", "not true or false", or the check's reason.
  Error Set(const std::string& text);
  // Back to the default value, not changed.
  void Reset();
  // The current value in text form: integers in decimal, booleans "true"/"false".
  std::string ValueString() const;
  // "string", "bool", "int", "int32" or "int64".
  std::string TypeName() const;
  // True when the default is the zero value of the type (then help shows no default).
  bool DefaultIsZeroValue() const;

  const std::string& StringValue() const { return str_; }
  bool BoolValue() const { return bool_; }
  int64_t IntValue() const { return int_; }  // all integer kinds
  // A list flag's values, each with the count of list values given on the
  // command line before it (so the values of several list flags can be put
  // back in the order they were given).
  const std::vector<std::pair<uint64_t, std::string>>& ListValue() const { return list_; }

 private:
  Error assign(const std::string& text);

  std::string name_;
  std::string shorthand_;
  FlagType type_;
  std::string usage_;
  std::string defValue_;
  std::string noOptDefVal_;
  bool changed_ = false;
  bool required_ = false;
  Check check_ = nullptr;
  std::string str_;
  bool bool_ = false;
  int64_t int_ = 0;
  std::vector<std::pair<uint64_t, std::string>> list_;
};

// An ordered set of flags, unique by long name and by shorthand.
class FlagSet {
 public:
  // Declarations; each returns the new flag so callers can mark it further.
  // Adding a name or shorthand that already exists is a programming error and
  // aborts (the command tree is fixed at build time).
  Flag& String(const std::string& name, const std::string& shorthand, const std::string& def, const std::string& usage);
  Flag& Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  Flag& Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage);
  Flag& Int32(const std::string& name, const std::string& shorthand, int32_t def, const std::string& usage);
  Flag& Int64(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage);
  // A flag that may be given several times (none by default).
  Flag& StringList(const std::string& name, const std::string& shorthand, const std::string& usage);

  // Adds a flag object owned elsewhere (shared); skipped when its name is taken.
  void AddShared(const std::shared_ptr<Flag>& f);

  Flag* Lookup(const std::string& name) const;
  Flag* ShorthandLookup(char c) const;
  // Flags in declaration order and sorted by name (the help's order).
  const std::vector<std::shared_ptr<Flag>>& All() const { return flags_; }
  std::vector<Flag*> Sorted() const;
  bool Empty() const { return flags_.empty(); }

  // Typed reads of a flag's current value; an error names a missing flag or a
  // flag of another type.
  Result<std::string> GetString(const std::string& name) const;
  Result<bool> GetBool(const std::string& name) const;
  Result<int32_t> GetInt32(const std::string& name) const;
  Result<int64_t> GetInt64(const std::string& name) const;  // any integer kind

  // Parses a command line against this set: flags are set, the other words are
  // returned in order; "--" ends the flags. An unknown "--help" or "-h" gives
  // the error returned by IsHelpRequest().
  Result<std::vector<std::string>> Parse(const std::vector<std::string>& args) const;

 private:
  Flag& add(std::shared_ptr<Flag> f);

  std::vector<std::shared_ptr<Flag>> flags_;
};

// The error Parse returns for "--help"/"-h" on a set that has no such flag.
Error HelpRequested();
bool IsHelpRequest(const Error& e);

// Text to number and truth value, as the flags read them (integers also
// with "0x", "0o", "0b" and leading "0" prefixes and "_" separators); the
// errors are Flag::Set's reasons.
Result<int64_t> ParseInt(const std::string& s, int bits);
Result<bool> ParseBool(const std::string& s);
// Go's %q form of a text.
std::string Quote(const std::string& s);

}  // namespace orvo::cli
