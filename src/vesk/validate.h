// Validation of records against the rules of their field declarations.
//
// `Validate` walks the fields in declaration order and, for each field, the
// eight rules in this order: require, pattern, maxLength, minLength, maximum,
// minimum, maxItems, minItems. A nested record, or each record of a list, is
// walked completely while its field is examined for `require`, before the
// field's own value checks; a list of texts has each element checked against
// the field's pattern and length rules. The first broken rule is returned as
// a plain error; an absent or null record passes. Patterns are searched (not
// matched whole) as RE2 searches them: a pattern of one bracketed ASCII class
// with a count ("[0-9]+", "^[a-z_-]{1,50}$") by a small matcher of its own,
// which spares a command RE2's compilation, any other by RE2. Compiled
// patterns are cached process-wide behind a lock, so `Validate` is safe from
// any thread.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/error.h"
#include "vesk/model_fields.h"

namespace orvo::vesk {

namespace detail {

// A pattern of the form ^?[class]count$? where the class lists printable
// ASCII characters and ranges (no negation, escapes or nested brackets) and
// the count is absent, +, *, ? or {m}, {m,}, {m,n} (at most 1000).
struct ClassPattern {
  std::array<bool, 128> members{};
  int64_t min = 1;
  int64_t max = 1;  // -1: no upper bound
  bool atStart = false;
  bool atEnd = false;
};
// The pattern in that form, or nothing when it is not of that form.
std::optional<ClassPattern> ParseClassPattern(std::string_view pattern);
// Whether RE2's unanchored search of the pattern would find a match in text.
bool ClassPatternFound(const ClassPattern& pattern, std::string_view text);

enum class Tag { Require, Pattern, MaxLength, MinLength, Maximum, Minimum, MaxItems, MinItems };
inline constexpr Tag kTags[] = {Tag::Require, Tag::Pattern,  Tag::MaxLength, Tag::MinLength,
                                Tag::Maximum, Tag::Minimum, Tag::MaxItems,  Tag::MinItems};

// The value checks of one tag on one present value (no-op when the field
// lacks the tag or the tag does not apply to the kind).
Error CheckValue(Tag tag, const char* name, const Rules& rules, const std::string& value);
Error CheckValue(Tag tag, const char* name, const Rules& rules, int64_t value);
Error CheckValue(Tag tag, const char* name, const Rules& rules, double value);
Error CheckValue(Tag tag, const char* name, const Rules& rules, bool value);
// maxItems / minItems of a present list.
Error CheckItems(Tag tag, const char* name, const Rules& rules, size_t count);
Error RequireError(const char* key);

template <Record M>
Error ValidateRecord(const M& m);

struct ValidateVisitor {
  Error err;

  template <class Slot>
  void operator()(const Slot& field, const char* name, const char* key, const Rules& rules) {
    using T = typename Slot::value_type;
    if (err) return;
    for (Tag tag : kTags) {
      if (tag == Tag::Require && rules.require && !field) {
        err = RequireError(key);
        return;
      }
      if (!field) continue;
      const T& v = *field;
      if constexpr (Record<T>) {
        if (tag == Tag::Require) err = ValidateRecord(v);
      } else if constexpr (IsRecList<T>::value || std::is_same_v<T, StrList>) {
        err = CheckItems(tag, name, rules, v.size());
        for (size_t i = 0; !err && i < v.size(); ++i) {
          if (!v[i]) continue;
          if constexpr (IsRecList<T>::value) {
            if (tag == Tag::Require) err = ValidateRecord(*v[i]);
          } else {
            err = CheckValue(tag, name, rules, *v[i]);
          }
        }
      } else if constexpr (Scalar<T>) {
        err = CheckValue(tag, name, rules, v);
      }
      if (err) return;
    }
  }
};

template <Record M>
Error ValidateRecord(const M& m) {
  ValidateVisitor visitor;
  m.fields(visitor);
  return visitor.err;
}

}  // namespace detail

template <Record M>
Error Validate(const M& m) {
  return detail::ValidateRecord(m);
}
template <Record M>
Error Validate(const M* m) {
  return m ? detail::ValidateRecord(*m) : Error();
}
template <Record M>
Error Validate(const std::shared_ptr<M>& m) {
  return Validate(m.get());
}
template <Record M>
Error Validate(const std::optional<M>& m) {
  return m ? detail::ValidateRecord(*m) : Error();
}

}  // namespace orvo::vesk
