// Shared names for the wire-model headers: the field kinds of the model
// machinery and the macros that declare result records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vesk/model.h"

namespace orvo::client {

using vesk::HeaderMap;
using vesk::JsonMap;
using vesk::RecList;
using vesk::StrList;
using vesk::StrMap;

}  // namespace orvo::client

// Field lines shared by many requests: the required drive id and file id.
#define ORVO_DRIVE_ID_FIELD(F) F(std::string, DriveId, "drive_id", .require = true, .pattern = "[0-9]+")
#define ORVO_FILE_ID_FIELD(F)                                                        \
  F(std::string, FileId, "file_id", .require = true, .pattern = "[a-z0-9.-_]{1,50}", \
    .maxLength = "50", .minLength = "40")

// The paging fields of the listing requests.
#define ORVO_PAGE_FIELDS(F)                                    \
  F(int64_t, Limit, "limit", .maximum = "100", .minimum = "1") \
  F(std::string, Marker, "marker")

#define ORVO_MODEL_FIELDS_(F)                  \
  F(HeaderMap, Headers, "headers")             \
  F(BodyRecord, Body, "body", .require = true)
#define ORVO_HEADERS_MODEL_FIELDS_(F) F(HeaderMap, Headers, "headers")

// The result record of an operation: the response headers (names
// lower-cased) and the decoded response record.
#define ORVO_MODEL(Name, BodyType)               \
  struct Name {                                  \
    using BodyRecord = BodyType;                 \
    ORVO_RECORD_FIELDS(Name, ORVO_MODEL_FIELDS_) \
  };

// The result record of an operation whose success has no body.
#define ORVO_HEADERS_MODEL(Name)                         \
  struct Name {                                          \
    ORVO_RECORD_FIELDS(Name, ORVO_HEADERS_MODEL_FIELDS_) \
  };
