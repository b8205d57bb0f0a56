// Small records that exercise every field kind of the model machinery.
#pragma once

#include "vesk/model.h"

namespace orvo::vesk::testing {

// Limits are written as texts and read as numbers when a record is validated; sizes 0 and 11 fall
// outside these. Since "id" is required, an empty Leaf that is present fails validation, while an
// absent one passes.
#define ORVO_FIELDS_Leaf(F)                                             \
  F(std::string, Id, "id", .require = true)                             \
  F(int64_t, Size, "size", .maximum = "10", .minimum = "1")
// The field list has to be defined before this line expands it. Leaf in turn has to come before
// Tree, which uses it both as a field and as a list element.
ORVO_RECORD(Leaf)

#define ORVO_FIELDS_Tree(F)                                                             \
  F(HeaderMap, Headers, "headers")                                                      \
  F(std::string, Code, "code", .pattern = "^[0-9]+$", .maxLength = "5", .minLength = "2") \
  F(int64_t, Count, "count", .pattern = "^[1-9]", .maximum = "100", .minimum = "-5")    \
  F(bool, Flag, "Flag")                                                                 \
  F(double, Ratio, "ratio", .maximum = "1.5")                                           \
  F(Leaf, Child, "child")                                                               \
  F(RecList<Leaf>, Leaves, "leaves", .maxItems = "2", .minItems = "1")                  \
  F(StrList, Tags, "tags", .pattern = "^[a-z]+$", .maxLength = "3")                     \
  F(StrMap, Labels, "labels")                                                           \
  F(JsonMap, Extra, "extra")                                                            \
  F(std::string, Name, "name", .require = true)
ORVO_RECORD(Tree)

}  // namespace orvo::vesk::testing
