// orvocli's own data in a remote record: the record's user_meta field holds
// a JSON object text, and what orvocli keeps there lives under the key
// "orvocli" as an object of its own. Every other key of the text, and every
// key of ours this version does not know, is kept as it is when the text is
// written back.
//
// Keys of the "orvocli" object:
//   "temp": "replace"  a replacement upload's temporary record
//           "aside"    an entry moved aside while an entry of another type
//                      takes its name
// A record is a temporary of ours only when its name has the temporary's
// form as well (temp_names.h): the mark alone, on a record some later move
// gave another name, means nothing.
//
// Plain value; not shared between threads.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvo::drive {

class RecordMeta {
 public:
  // The values of "temp".
  static constexpr const char* kReplace = "replace";
  static constexpr const char* kAside = "aside";

  // The meta of a record's user_meta text ("" or text that is no JSON
  // object: nothing of ours, and a text written back holds only our object).
  explicit RecordMeta(const std::string& userMeta = "");

  // The kind of temporary the record is marked as ("" when none).
  std::string Temp() const;
  // Marks the record as a temporary of kind ("" takes the mark away).
  RecordMeta& SetTemp(const std::string& kind);
  // The user_meta text to send: the object with our keys as they are now
  // ("" when nothing at all is left in it).
  std::string Text() const;

 private:
  nlohmann::json doc_ = nlohmann::json::object();
};

}  // namespace orvo::drive
