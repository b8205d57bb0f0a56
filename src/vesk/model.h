// The model machinery in one include: field declarations, JSON, validation,
// conversions, and the ORVO_RECORD macro that declares a record.
//
// A record is declared by a list macro with one line per field,
//   #define ORVO_FIELDS_ListFileRequest(F)  <backslash>
//     F(HeaderMap, Headers, "headers")  <backslash>
//     F(std::string, DriveId, "drive_id", .pattern = "[0-9]+")  <backslash>
//     F(int64_t, Limit, "limit", .maximum = "100", .minimum = "0")
//   ORVO_RECORD(ListFileRequest)
// which gives, per field, the member `std::optional<Type> Name` (a nested record's
// member is a `Boxed<Type>`, see model_fields.h) and the
// chained setter `SetName(value)`, and for the record the `fields` list that
// drives every generic operation, and `String()` (the indented text form).
// Field types with commas must use the aliases of model_fields.h.
#pragma once

#include "vesk/convert.h"
#include "vesk/model_fields.h"
#include "vesk/model_json.h"
#include "vesk/validate.h"

#define ORVO_FIELD_MEMBER_(Type, Name, Key, ...) \
  ::orvo::vesk::FieldSlot<Type> Name;            \
  auto& Set##Name(Type value) {                  \
    Name = std::move(value);                     \
    return *this;                                \
  }

#define ORVO_FIELD_VISIT_(Type, Name, Key, ...) v(Name, #Name, Key, ::orvo::vesk::Rules{__VA_ARGS__});

// The body of a record whose fields are listed by the list macro LIST.
#define ORVO_RECORD_FIELDS(Name, LIST)          \
  LIST(ORVO_FIELD_MEMBER_)                      \
  template <class V>                            \
  void fields(V& v) {                           \
    LIST(ORVO_FIELD_VISIT_)                     \
  }                                             \
  template <class V>                            \
  void fields(V& v) const {                     \
    const_cast<Name*>(this)->fields(v);         \
  }                                             \
  std::string String() const { return ::orvo::vesk::ToText(*this); }

// The body of a record whose fields are listed by ORVO_FIELDS_<Name>.
#define ORVO_RECORD_BODY(Name) ORVO_RECORD_FIELDS(Name, ORVO_FIELDS_##Name)

#define ORVO_RECORD(Name)  \
  struct Name {            \
    ORVO_RECORD_BODY(Name) \
  };
