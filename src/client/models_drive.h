// Wire models of the drive and user operations.
// Plain data; each record is owned by one call and not shared between threads.
#pragma once

#include "client/models_common.h"

namespace orvo::client {

// ---- drives ----

#define ORVO_FIELDS_CreateDriveRequest(F)                                       \
  F(HeaderMap, Headers, "headers")                                              \
  F(bool, Default, "default")                                                   \
  F(std::string, Description, "description", .maxLength = "1024")               \
  F(std::string, DriveName, "drive_name", .require = true, .maxLength = "1024") \
  F(std::string, DriveType, "drive_type")                                       \
  F(std::string, EncryptMode, "encrypt_mode")                                   \
  F(std::string, Owner, "owner", .require = true)                               \
  F(std::string, RelativePath, "relative_path")                                 \
  F(std::string, Status, "status")                                              \
  F(std::string, StoreId, "store_id")                                           \
  F(int64_t, TotalSize, "total_size")
// DriveName and Owner are the two entries marked required, and DriveName also has a length limit
// of 1024. UpdateDriveRequest turns this round: there DriveId is the required one and DriveName is
// optional but keeps the same limit, so a change to the limit has to be made in both lists.
// Constraint values are written as string literals even when they are numbers, and a new one
// should follow that form.
ORVO_RECORD(CreateDriveRequest)

#define ORVO_FIELDS_CreateDriveResponse(F) \
  F(std::string, DomainId, "domain_id")    \
  F(std::string, DriveId, "drive_id")
ORVO_RECORD(CreateDriveResponse)

#define ORVO_FIELDS_GetDriveRequest(F)                 \
  F(HeaderMap, Headers, "headers")                     \
  F(std::string, DriveId, "drive_id", .require = true)
ORVO_RECORD(GetDriveRequest)

#define ORVO_FIELDS_DeleteDriveRequest(F) ORVO_FIELDS_GetDriveRequest(F)
ORVO_RECORD(DeleteDriveRequest)

#define ORVO_FIELDS_GetDefaultDriveRequest(F) \
  F(HeaderMap, Headers, "headers")            \
  F(std::string, UserId, "user_id")
ORVO_RECORD(GetDefaultDriveRequest)

#define ORVO_FIELDS_ListDriveRequest(F) \
  F(HeaderMap, Headers, "headers")      \
  ORVO_PAGE_FIELDS(F)                   \
  F(std::string, Owner, "owner")
ORVO_RECORD(ListDriveRequest)

#define ORVO_FIELDS_UpdateDriveRequest(F)                         \
  F(HeaderMap, Headers, "headers")                                \
  F(std::string, Description, "description", .maxLength = "1024") \
  F(std::string, DriveId, "drive_id", .require = true)            \
  F(std::string, DriveName, "drive_name", .maxLength = "1024")    \
  F(bool, EncryptDataAccess, "encrypt_data_access")               \
  F(std::string, EncryptMode, "encrypt_mode")                     \
  F(std::string, Status, "status")                                \
  F(int64_t, TotalSize, "total_size")
ORVO_RECORD(UpdateDriveRequest)

#define ORVO_FIELDS_BaseDriveResponse(F)            \
  F(std::string, Creator, "creator")                \
  F(std::string, Description, "description")        \
  F(std::string, DomainId, "domain_id")             \
  F(std::string, DriveId, "drive_id")               \
  F(std::string, DriveName, "drive_name")           \
  F(std::string, DriveType, "drive_type")           \
  F(bool, EncryptDataAccess, "encrypt_data_access") \
  F(std::string, EncryptMode, "encrypt_mode")       \
  F(std::string, Owner, "owner")                    \
  F(std::string, RelativePath, "relative_path")     \
  F(std::string, Status, "status")                  \
  F(std::string, StoreId, "store_id")               \
  F(int64_t, TotalSize, "total_size")               \
  F(int64_t, UsedSize, "used_size")
ORVO_RECORD(BaseDriveResponse)

using GetDriveResponse = BaseDriveResponse;
using UpdateDriveResponse = BaseDriveResponse;

// The element type BaseDriveResponse has to be declared before this record, which is why the list
// comes after it. NextMarker sits beside the items, not inside them, because it belongs to the
// page as a whole. The creation call has a smaller answer of its own, CreateDriveResponse, with
// just the domain and drive ids; its DriveId is the value that GetDriveRequest requires when the
// full record is wanted.
#define ORVO_FIELDS_ListDriveResponse(F)        \
  F(RecList<BaseDriveResponse>, Items, "items") \
  F(std::string, NextMarker, "next_marker")
// In models_extra.h, ListMyDrivesResponse is an alias of this record, so a field added or removed
// here changes that operation's answer too. The same holds for BaseDriveResponse, which
// GetDriveResponse and UpdateDriveResponse merely rename. An alias is the same type to the
// compiler, so functions cannot be overloaded on these names, and a field needed by one operation
// alone calls for a separate record.
ORVO_RECORD(ListDriveResponse)

// ---- users ----

#define ORVO_FIELDS_CreateUserRequest(F)                          \
  F(HeaderMap, Headers, "headers")                                \
  F(std::string, Avatar, "avatar")                                \
  F(std::string, Description, "description", .maxLength = "1024") \
  F(std::string, Email, "email")                                  \
  F(std::string, NickName, "nick_name")                           \
  F(std::string, Phone, "phone")                                  \
  F(std::string, Role, "role")                                    \
  F(std::string, Status, "status")                                \
  F(JsonMap, UserData, "user_data")                               \
  F(std::string, UserId, "user_id", .require = true)              \
  F(std::string, UserName, "user_name")
ORVO_RECORD(CreateUserRequest)

#define ORVO_FIELDS_DeleteUserRequest(F)             \
  F(HeaderMap, Headers, "headers")                   \
  F(std::string, UserId, "user_id", .require = true)
ORVO_RECORD(DeleteUserRequest)

#define ORVO_FIELDS_GetUserRequest(F) \
  F(HeaderMap, Headers, "headers")    \
  F(std::string, UserId, "user_id")
ORVO_RECORD(GetUserRequest)

#define ORVO_FIELDS_ListUserRequest(F) \
  F(HeaderMap, Headers, "headers")     \
  ORVO_PAGE_FIELDS(F)
ORVO_RECORD(ListUserRequest)

#define ORVO_FIELDS_SearchUserRequest(F) \
  F(HeaderMap, Headers, "headers")       \
  F(std::string, Email, "email")         \
  ORVO_PAGE_FIELDS(F)                    \
  F(std::string, NickName, "nick_name")  \
  F(std::string, Phone, "phone")         \
  F(std::string, Role, "role")           \
  F(std::string, Status, "status")       \
  F(std::string, UserName, "user_name")
ORVO_RECORD(SearchUserRequest)

#define ORVO_FIELDS_BaseUserResponse(F)              \
  F(std::string, Avatar, "avatar")                   \
  F(int64_t, CreatedAt, "created_at")                \
  F(std::string, DefaultDriveId, "default_drive_id") \
  F(std::string, Description, "description")         \
  F(std::string, DomainId, "domain_id")              \
  F(std::string, Email, "email")                     \
  F(std::string, NickName, "nick_name")              \
  F(std::string, Phone, "phone")                     \
  F(std::string, Role, "role")                       \
  F(std::string, Status, "status")                   \
  F(int64_t, UpdatedAt, "updated_at")                \
  F(JsonMap, UserData, "user_data")                  \
  F(std::string, UserId, "user_id")                  \
  F(std::string, UserName, "user_name")
ORVO_RECORD(BaseUserResponse)

using CreateUserResponse = BaseUserResponse;
using GetUserResponse = BaseUserResponse;

// BaseUserResponse must be declared first, since the items are of that type. Its CreatedAt and
// UpdatedAt are int64_t, whereas the file, share link, story and face group records hold the same
// two keys as strings, so code that handles times cannot treat the records alike. UserData is a
// JsonMap in both the create request and the answer, which leaves its inner keys out of this
// schema.
#define ORVO_FIELDS_ListUserResponse(F)        \
  F(RecList<BaseUserResponse>, Items, "items") \
  F(std::string, NextMarker, "next_marker")
// The user id is marked required for creating and deleting a user but not in GetUserRequest, so
// that lookup can be described without one. The field list of CreateUserRequest is reused whole by
// UpdateUserRequest in models_extra.h: a field, limit or required mark added for creation applies
// to updates as well, including the 1024 limit on Description.
ORVO_RECORD(ListUserResponse)

}  // namespace orvo::client
